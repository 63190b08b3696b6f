// X11 side of the hotkey listener: XInput2 raw key events on the root window of a
// connection of its own, which keep arriving while other programs have the focus.
// Drained by poll() on the main thread once per frame.
#include "hotkey/raw_input_listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/logger.h"
#include "hotkey/hotkey_router.h"
#include "hotkey/linux/x11_key_map.h"

namespace vellantro::hotkey {

namespace {

// Raw events reach every client selecting them on the root window, grab or not, from
// XInput 2.1 on.
constexpr int kXInputMajor = 2;
constexpr int kXInputMinor = 1;
// X key codes are the kernel's key numbers plus 8; those equal the PC scan codes for
// the main block, which is what KeyEvent::makeCode carries on Windows.
constexpr unsigned kX11KeycodeOffset = 8;

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

struct RawInputListener::Impl {
    // The server's key map says which keys are down now, whatever events were lost on
    // the way (a switch to another console, a listener registered again).
    struct KeymapModifiers final : ModifierState {
        Impl* owner = nullptr;
        std::optional<std::uint16_t> heldModifiers() override { return owner->heldModifiers(); }
    };

    explicit Impl(core::Logger& logger) : log(logger) { modifiers.owner = this; }

    core::Logger& log;
    Display* display = nullptr;  // open exactly while the listener is registered
    int xinputOpcode = 0;
    bool inactiveLogged = false;
    KeymapModifiers modifiers;

    // The key map is the state when the server answered. It holds for the event being
    // handled only when no later key event had arrived by then; otherwise the events
    // decide.
    std::optional<std::uint16_t> heldModifiers() {
        char keys[32] = {};
        if (display == nullptr || XEventsQueued(display, QueuedAlready) > 0 ||
            XQueryKeymap(display, keys) == 0 || XEventsQueued(display, QueuedAlready) > 0) {
            return std::nullopt;
        }
        std::uint16_t held = 0;
        for (unsigned keycode = 0; keycode < 256; ++keycode) {
            if ((keys[keycode / 8] >> (keycode % 8) & 1) == 0) {
                continue;
            }
            const auto code = static_cast<KeyCode>(keycode);
            held |= modifierBitOf(mapKeySymbols(XkbKeycodeToKeysym(display, code, 0, 0),
                                                XkbKeycodeToKeysym(display, code, 0, 1))
                                      .vkey);
        }
        return held;
    }

    void logInactiveOnce(const std::string& why) {
        if (inactiveLogged) {
            return;
        }
        inactiveLogged = true;
        log.write(core::LogLevel::Warning, "hotkeys inactive: " + why);
    }

    bool open();
    void close();
    void deliver(const XIRawEvent& raw, bool keyUp, HotkeyRouter& router);
};

bool RawInputListener::Impl::open() {
    if (!environmentSet("DISPLAY")) {
        logInactiveOnce(environmentSet("WAYLAND_DISPLAY")
                            ? "Wayland session without an X display (DISPLAY is not set)"
                            : "no X display (DISPLAY is not set)");
        return false;
    }
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        logInactiveOnce(std::string("cannot open X display ") + std::getenv("DISPLAY"));
        return false;
    }
    int firstEvent = 0;
    int firstError = 0;
    int major = kXInputMajor;
    int minor = kXInputMinor;
    if (!XQueryExtension(display, "XInputExtension", &xinputOpcode, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success ||
        (major == kXInputMajor && minor < kXInputMinor)) {
        logInactiveOnce("the X server lacks XInput 2.1");
        close();
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask;
    // Master devices only: selecting slaves too would deliver every key twice.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    if (environmentSet("WAYLAND_DISPLAY")) {
        log.write(core::LogLevel::Warning,
                  "hotkeys under XWayland reach the host only while an X11 window has the focus");
    }
    return true;
}

void RawInputListener::Impl::close() {
    if (display != nullptr) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

void RawInputListener::Impl::deliver(const XIRawEvent& raw, bool keyUp, HotkeyRouter& router) {
    const auto keycode = static_cast<KeyCode>(raw.detail);
    const unsigned long base = XkbKeycodeToKeysym(display, keycode, 0, 0);
    const unsigned long shifted = XkbKeycodeToKeysym(display, keycode, 0, 1);
    const MappedKey mapped = mapKeySymbols(base, shifted);
    if (mapped.vkey == 0) {
        return;
    }
    KeyEvent event;
    event.vkey = mapped.vkey;
    event.makeCode =
        static_cast<std::uint16_t>(keycode >= kX11KeycodeOffset ? keycode - kX11KeycodeOffset : 0);
    event.keyUp = keyUp;
    event.extended = mapped.extended;
    // Auto-repeat (XIKeyRepeat) arrives as further presses; the router ignores a key
    // that is already down, exactly as with Windows' repeated make codes.
    try {
        router.onKey(event);
    } catch (...) {
        // A failing dispatch must not take the frame loop down; the key is dropped.
    }
}

RawInputListener::RawInputListener(core::Logger& log) : impl_(std::make_unique<Impl>(log)) {}

RawInputListener::~RawInputListener() {
    unregister();
}

bool RawInputListener::registerWindow(void* window) {
    if (registered() || window == nullptr) {
        return false;
    }
    return impl_->open();
}

void RawInputListener::unregister() {
    impl_->close();
}

bool RawInputListener::registered() const {
    return impl_->display != nullptr;
}

int RawInputListener::waitDescriptor() const {
    return registered() ? ConnectionNumber(impl_->display) : -1;
}

bool RawInputListener::handle(std::uint32_t, std::intptr_t, HotkeyRouter&) {
    return false;
}

ModifierState& RawInputListener::modifierState() {
    return impl_->modifiers;
}

void RawInputListener::poll(HotkeyRouter& router) {
    if (!registered()) {
        return;
    }
    Display* display = impl_->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != impl_->xinputOpcode ||
            !XGetEventData(display, &cookie)) {
            continue;
        }
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            impl_->deliver(*static_cast<const XIRawEvent*>(cookie.data),
                           cookie.evtype == XI_RawKeyRelease, router);
        }
        XFreeEventData(display, &cookie);
    }
}

}  // namespace vellantro::hotkey
