// The X11 listener against a real X server (the test run's private Xvfb): keys pressed
// through XTEST while another window has the focus reach the router as the virtual-key
// codes hotkeys.txt uses, and fire their bindings once per press.
#include "hotkey/raw_input_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "hotkey/hotkey_router.h"
#include "hotkey/recording_dispatcher.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vellantro::hotkey {
namespace {

using testing::RecordingDispatcher;
using vellantro::testing::ScopedDataHome;
using vellantro::testing::ScopedEnv;
using vellantro::testing::TempDir;

constexpr auto kDeliveryTimeout = std::chrono::seconds(3);
constexpr auto kQuietPeriod = std::chrono::milliseconds(150);

std::size_t countOccurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// The "other program": its own X connection with a mapped window that holds the focus.
class FocusedWindow {
  public:
    FocusedWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            return;
        }
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type == MapNotify) {
                break;
            }
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~FocusedWindow() {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    bool usable() const { return display_ != nullptr; }
    // The focus is on a real window: this one, or one that a test running beside this
    // one opened. Either way not the listener's, which has no window at all.
    bool anotherWindowHasFocus() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus != None && focus != PointerRoot;
    }

    // Presses (or releases) the key that produces `symbol`, the way a keyboard would.
    void key(KeySym symbol, bool press) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        ASSERT_NE(code, 0) << "no key code for keysym 0x" << std::hex << symbol;
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void press(KeySym symbol) { key(symbol, true); }
    void release(KeySym symbol) { key(symbol, false); }
    void chord(std::initializer_list<KeySym> symbols) {
        for (KeySym s : symbols) {
            press(s);
        }
        for (auto it = std::rbegin(symbols); it != std::rend(symbols); ++it) {
            release(*it);
        }
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

class XRawInputListener : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X display (the test run provides a private Xvfb)";
        }
        ASSERT_TRUE(other_.usable());
        ASSERT_TRUE(other_.anotherWindowHasFocus());
    }

    // Polls the listener until `count` dispatches arrived (or the time runs out), then a
    // little longer to catch any extra one.
    void pollFor(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryTimeout;
        while (dispatcher_.actions.size() < count && std::chrono::steady_clock::now() < deadline) {
            listener_.poll(router_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto quietEnd = std::chrono::steady_clock::now() + kQuietPeriod;
        while (std::chrono::steady_clock::now() < quietEnd) {
            listener_.poll(router_);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void bind(std::uint8_t action, HotkeyChord chord) {
        ASSERT_EQ(bindings_.assign(action, chord).code, AssignCode::Assigned);
        router_.rebuildKeys();
    }

    TempDir dir_;
    ScopedDataHome home_{dir_.path()};
    core::Logger log_;
    FocusedWindow other_;
    HotkeyBindings bindings_{};
    RecordingDispatcher dispatcher_;
    HotkeyRouter router_{bindings_, dispatcher_};
    RawInputListener listener_{log_};
    int studioWindowStandIn_ = 0;
};

// One test case on purpose: XTEST keys are seen by every listener on the display, so
// two of these running in parallel processes would see each other's presses.
TEST_F(XRawInputListener, KeysPressedWhileAnotherWindowHasFocusFireTheirBindings) {
    bind(1, {0x74, kModifierCtrl});                  // Ctrl+F5
    bind(2, {'M', kModifierCtrl | kModifierShift});  // a letter
    bind(3, {0xBD, kModifierAlt});                   // the minus key (OEM)
    bind(4, {0x27, kModifierWin});                   // Right arrow with Super
    bind(5, {0x65, kModifierCtrl | kModifierAlt});   // numpad 5 (Num Lock off)
    EXPECT_FALSE(listener_.registerWindow(nullptr));
    ASSERT_TRUE(listener_.registerWindow(&studioWindowStandIn_));
    EXPECT_FALSE(listener_.registerWindow(&studioWindowStandIn_)) << "already registered";
    EXPECT_FALSE(listener_.handle(0x00FF, 0, router_)) << "no window messages on X";

    {
        SCOPED_TRACE("Ctrl+F5: one dispatch per press");
        other_.press(XK_Control_L);
        other_.press(XK_F5);
        other_.press(XK_F5);  // the key is still down: a repeat, not a new press
        other_.release(XK_F5);
        other_.release(XK_Control_L);
        other_.chord({XK_F5});                            // without Ctrl
        other_.chord({XK_Control_L, XK_Shift_L, XK_F5});  // an extra modifier
        other_.chord({XK_Control_R, XK_F5});              // right Ctrl counts as Ctrl
        pollFor(2);
        EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{1, 1}));
        EXPECT_TRUE(other_.anotherWindowHasFocus());
    }
    {
        SCOPED_TRACE("keys arrive as Windows virtual-key codes");
        dispatcher_.actions.clear();
        other_.chord({XK_Control_L, XK_Shift_R, XK_m});
        other_.chord({XK_Alt_L, XK_minus});
        other_.chord({XK_Super_L, XK_Right});
        other_.chord({XK_Control_R, XK_Alt_L, XK_KP_Begin});
        pollFor(4);
        EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{2, 3, 4, 5}));
    }
    {
        SCOPED_TRACE("pads on F-keys and Super; a Ctrl key-up the listener missed");
        router_.setModifierState(&listener_.modifierState());
        bind(padAction(0), {kVkF1 + 11, 0});       // F12
        bind(padAction(31), {'1', kModifierWin});  // Super+1
        dispatcher_.actions.clear();
        other_.chord({XK_Super_L, XK_1});
        other_.chord({XK_F12});
        pollFor(2);
        EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{padAction(31), padAction(0)}));

        dispatcher_.actions.clear();
        other_.press(XK_Control_L);
        pollFor(0);
        listener_.unregister();
        other_.release(XK_Control_L);  // never reaches the listener
        ASSERT_TRUE(listener_.registerWindow(&studioWindowStandIn_));
        other_.press(XK_F12);
        pollFor(1);
        other_.release(XK_F12);
        pollFor(1);
        EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{padAction(0)}))
            << "the server's key map says Ctrl is up";
        router_.setModifierState(nullptr);
    }
    {
        SCOPED_TRACE("unregistered: nothing; registered again: works");
        dispatcher_.actions.clear();
        listener_.unregister();
        EXPECT_FALSE(listener_.registered());
        other_.chord({XK_Control_L, XK_F5});
        pollFor(0);
        EXPECT_TRUE(dispatcher_.actions.empty());
        ASSERT_TRUE(listener_.registerWindow(&studioWindowStandIn_));
        other_.chord({XK_Control_L, XK_F5});
        pollFor(1);
        EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{1}));
    }
}

// Presses no keys, so it may run beside the case above.
TEST_F(XRawInputListener, UnderXWaylandWarnsThatOnlyXWindowsGiveHotkeys) {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    ASSERT_TRUE(listener_.registerWindow(&studioWindowStandIn_));
    const std::string text = vellantro::testing::readFile(log_.path());
    EXPECT_NE(text.find("[WARNING] hotkeys under XWayland"), std::string::npos) << text;
    EXPECT_EQ(text.find("hotkeys inactive"), std::string::npos) << text;
}

TEST(RawInputListenerWithoutX, WaylandWithoutDisplayIsLoggedOnceAndInactive) {
    TempDir dir;
    ScopedDataHome home(dir.path());
    ScopedEnv noDisplay("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    core::Logger log;
    RawInputListener listener(log);
    int window = 0;
    EXPECT_FALSE(listener.registerWindow(&window));
    EXPECT_FALSE(listener.registerWindow(&window));
    EXPECT_FALSE(listener.registered());
    HotkeyBindings bindings{};
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    listener.poll(router);  // harmless while inactive

    const std::string text = vellantro::testing::readFile(log.path());
    EXPECT_EQ(countOccurrences(text, "hotkeys inactive"), 1u) << text;
    EXPECT_NE(text.find("[WARNING] hotkeys inactive: Wayland session without an X display"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace vellantro::hotkey
