// Windows side of the hotkey listener: keyboard raw input registered with
// RIDEV_INPUTSINK, so WM_INPUT reaches the studio window while another program has
// the focus. The window's raw-input hook calls handle() on the main thread.
#include "hotkey/raw_input_listener.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "core/logger.h"
#include "hotkey/hotkey_router.h"

namespace vellantro::hotkey {

namespace {

constexpr USHORT kUsagePageGenericDesktop = 1;
constexpr USHORT kUsageKeyboard = 6;
// A keyboard record: the 24-byte header and the 16-byte keyboard part, padded up to
// the size of the whole RAWINPUT union.
constexpr UINT kRawInputHeaderBytes = 24;
constexpr UINT kMinKeyboardRecordBytes = 40;
constexpr UINT kMaxKeyboardRecordBytes = 48;
static_assert(sizeof(RAWINPUTHEADER) == kRawInputHeaderBytes, "64-bit raw input header");
static_assert(sizeof(RAWINPUT) == kMaxKeyboardRecordBytes, "64-bit raw input record");

bool registerKeyboard(DWORD flags, HWND target) {
    RAWINPUTDEVICE device{};
    device.usUsagePage = kUsagePageGenericDesktop;
    device.usUsage = kUsageKeyboard;
    device.dwFlags = flags;
    device.hwndTarget = target;
    return RegisterRawInputDevices(&device, 1, sizeof(device)) != FALSE;
}

}  // namespace

struct RawInputListener::Impl {
    // The asynchronous key state follows the physical keys across desktops and
    // sessions, so a key-up that went to the secure desktop shows here. It is the
    // state now: it holds for the WM_INPUT being handled only while no later raw input
    // waits in the queue; otherwise the events decide.
    struct AsyncModifiers final : ModifierState {
        const bool* registered = nullptr;
        std::optional<std::uint16_t> heldModifiers() override {
            if (!*registered || laterInputWaits()) {
                return std::nullopt;
            }
            std::uint16_t held = 0;
            for (const int vkey : {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_LSHIFT,
                                   VK_RSHIFT, VK_LWIN, VK_RWIN}) {
                if ((GetAsyncKeyState(vkey) & 0x8000) != 0) {
                    held |= modifierBitOf(static_cast<std::uint16_t>(vkey));
                }
            }
            if (laterInputWaits()) {
                return std::nullopt;
            }
            return held;
        }
        static bool laterInputWaits() {
            return (HIWORD(GetQueueStatus(QS_RAWINPUT)) & QS_RAWINPUT) != 0;
        }
    };

    explicit Impl(core::Logger& logger) : log(logger) { modifiers.registered = &registered; }

    core::Logger& log;
    bool registered = false;
    alignas(8) std::array<std::byte, kMaxKeyboardRecordBytes> buffer{};
    AsyncModifiers modifiers;
};

RawInputListener::RawInputListener(core::Logger& log) : impl_(std::make_unique<Impl>(log)) {}

RawInputListener::~RawInputListener() {
    unregister();
}

bool RawInputListener::registerWindow(void* window) {
    if (impl_->registered || window == nullptr) {
        return false;
    }
    const auto hwnd = static_cast<HWND>(window);
    if (!registerKeyboard(RIDEV_INPUTSINK, hwnd)) {
        impl_->log.write(core::LogLevel::Warning,
                         "hotkeys inactive: RegisterRawInputDevices failed (" +
                             std::to_string(GetLastError()) + ")");
        return false;
    }
    impl_->registered = true;
    return true;
}

void RawInputListener::unregister() {
    if (!impl_->registered) {
        return;
    }
    registerKeyboard(RIDEV_REMOVE, nullptr);
    impl_->registered = false;
}

bool RawInputListener::registered() const {
    return impl_->registered;
}

bool RawInputListener::handle(std::uint32_t message, std::intptr_t rawInputHandle,
                              HotkeyRouter& router) {
    if (message != WM_INPUT || !impl_->registered) {
        return false;
    }
    const auto input = reinterpret_cast<HRAWINPUT>(rawInputHandle);
    UINT size = 0;
    if (GetRawInputData(input, RID_INPUT, nullptr, &size, kRawInputHeaderBytes) != 0 ||
        size < kMinKeyboardRecordBytes || size > kMaxKeyboardRecordBytes) {
        return true;
    }
    const UINT read =
        GetRawInputData(input, RID_INPUT, impl_->buffer.data(), &size, kRawInputHeaderBytes);
    if (read != size) {
        return true;
    }
    RAWINPUT record;
    static_assert(sizeof(record) == sizeof(impl_->buffer));
    std::memcpy(&record, impl_->buffer.data(), sizeof(record));
    if (record.header.dwType != RIM_TYPEKEYBOARD ||
        record.header.dwSize < kMinKeyboardRecordBytes || record.header.dwSize > read) {
        return true;
    }
    KeyEvent event;
    event.vkey = record.data.keyboard.VKey;
    event.makeCode = record.data.keyboard.MakeCode;
    event.keyUp = (record.data.keyboard.Flags & RI_KEY_BREAK) != 0;
    event.extended = (record.data.keyboard.Flags & RI_KEY_E0) != 0;
    try {
        router.onKey(event);
    } catch (...) {
        // A failing dispatch must not escape into the window procedure; the key is dropped.
    }
    return true;
}

void RawInputListener::poll(HotkeyRouter&) {}

ModifierState& RawInputListener::modifierState() {
    return impl_->modifiers;
}

int RawInputListener::waitDescriptor() const {
    return -1;
}

}  // namespace vellantro::hotkey
