// The Windows listener on a real window: registration rules, foreign WM_INPUT handles
// consumed without effect, and keys sent with SendInput reaching the bound action.
#include "hotkey/raw_input_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/logger.h"
#include "hotkey/hotkey_router.h"
#include "hotkey/recording_dispatcher.h"
#include "support/temp_dir.h"

#include <windows.h>

namespace vellantro::hotkey {
namespace {

using testing::RecordingDispatcher;
using vellantro::testing::ScopedDataHome;
using vellantro::testing::TempDir;

// This is only an upper limit on waiting; a pump stops earlier once enough messages have been
// consumed.
constexpr auto kDeliveryTimeout = std::chrono::seconds(3);
constexpr wchar_t kClassName[] = L"VellantroHotkeyTestWindow";

// The window keeps a raw pointer to this in its user data, so it must outlive the window. The
// fixture owns both and destroys the window in TearDown, before its members go.
struct HookTarget {
    RawInputListener* listener = nullptr;
    HotkeyRouter* router = nullptr;
    int consumed = 0;
};

// The studio window's hook in miniature: every message goes past the listener first.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The user data is still null while CreateWindowExW sends its first messages, so those skip
    // the listener and get only the default handling.
    auto* target = reinterpret_cast<HookTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (target != nullptr && target->listener != nullptr &&
        target->listener->handle(message, lParam, *target->router)) {
        ++target->consumed;
    }
    // Consumed messages go on to the default procedure as well, because Windows does its cleanup
    // for WM_INPUT there.
    return DefWindowProcW(window, message, wParam, lParam);
}

class Win32RawInputListener : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        // The result is not checked because the class stays registered for the life of the
        // process. From the second test on this call fails and the existing class is used; a real
        // problem shows up in the window check below.
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, kClassName, L"hotkeys", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&target_));
        target_.listener = &listener_;
        target_.router = &router_;
        ASSERT_EQ(bindings_.assign(1, {0x74, kModifierCtrl}).code, AssignCode::Assigned);
        // The router works from keys derived from the bindings, so it has to be rebuilt after
        // every change to bindings_.
        router_.rebuildKeys();
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null check. The listener lets
    // go of the window before the window is destroyed.
    void TearDown() override {
        listener_.unregister();
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }

    // Runs the message loop until the listener has consumed `messages` WM_INPUT
    // messages or the time is up.
    void pumpUntilConsumed(int messages) {
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryTimeout;
        // The body runs at least once, so a call with 0 still empties the queue. The count in
        // target_ is a total since the fixture was built, not per call, and it may pass `messages`
        // because the inner loop drains everything before the check.
        do {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(5);
        } while (target_.consumed < messages && std::chrono::steady_clock::now() < deadline);
    }

    // Windows delivers raw input to a background window too (RIDEV_INPUTSINK); Wine
    // routes injected input through the foreground window, so the tests make it that.
    void bringToFront() {
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
        SetFocus(window_);
        // Handles the messages caused by showing and activating the window, so that it is ready
        // before any input is sent.
        pumpUntilConsumed(0);
    }

    TempDir dir_;
    ScopedDataHome home_{dir_.path()};
    core::Logger log_;
    HotkeyBindings bindings_{};
    RecordingDispatcher dispatcher_;
    // Takes bindings_ and dispatcher_, so it is declared after them. Members are destroyed in
    // reverse, which means listener_ goes before the router.
    HotkeyRouter router_{bindings_, dispatcher_};
    RawInputListener listener_{log_};
    HookTarget target_;
    HWND window_ = nullptr;
};

TEST_F(Win32RawInputListener, RegistersOnceForAWindow) {
    EXPECT_FALSE(listener_.registerWindow(nullptr));
    ASSERT_TRUE(listener_.registerWindow(window_));
    EXPECT_TRUE(listener_.registered());
    // A second registration is refused even for the same window; after unregister the same window
    // is accepted again.
    EXPECT_FALSE(listener_.registerWindow(window_));
    listener_.unregister();
    EXPECT_FALSE(listener_.registered());
    EXPECT_FALSE(listener_.handle(WM_INPUT, 0, router_)) << "not registered: not handled";
    EXPECT_TRUE(listener_.registerWindow(window_));
}

TEST_F(Win32RawInputListener, OtherMessagesPassAndBadRecordsAreConsumedWithoutEffect) {
    ASSERT_TRUE(listener_.registerWindow(window_));
    EXPECT_FALSE(listener_.handle(WM_KEYDOWN, 0, router_));
    // Handles that name no raw-input record: the size query fails.
    EXPECT_TRUE(listener_.handle(WM_INPUT, 0, router_));
    EXPECT_TRUE(listener_.handle(WM_INPUT, 0x1234, router_));
    EXPECT_TRUE(dispatcher_.actions.empty());
}

TEST_F(Win32RawInputListener, SentCtrlF5DispatchesOncePerPress) {
    ASSERT_TRUE(listener_.registerWindow(window_));
    bringToFront();
    auto key = [](WORD vkey, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vkey;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vkey, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        return input;
    };
    // Only the first F5 dispatches. The second comes while the key is still down and is a repeat,
    // and the last press comes after Ctrl was released, so the chord no longer matches. Seven
    // inputs therefore give a single action 1.
    std::vector<INPUT> inputs = {key(VK_CONTROL, false), key(VK_F5, false),     key(VK_F5, false),
                                 key(VK_F5, true),       key(VK_CONTROL, true), key(VK_F5, false),
                                 key(VK_F5, true)};
    // SendInput returns how many events it inserted, so a smaller number means that some input was
    // blocked.
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
              inputs.size());
    pumpUntilConsumed(static_cast<int>(inputs.size()));
    EXPECT_EQ(target_.consumed, static_cast<int>(inputs.size()))
        << "every key reaches the listener as WM_INPUT";
    EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{1}));
}

TEST_F(Win32RawInputListener, SentPadKeysOnFunctionKeysAndWinDispatchTheirPads) {
    ASSERT_EQ(bindings_.assign(padAction(0), {VK_F9, 0}).code, AssignCode::Assigned);
    ASSERT_EQ(bindings_.assign(padAction(31), {'7', kModifierWin}).code, AssignCode::Assigned);
    router_.rebuildKeys();
    // The router keeps a pointer into the listener from here on. It is cleared at the end of the
    // test because the listener is destroyed first.
    router_.setModifierState(&listener_.modifierState());
    ASSERT_TRUE(listener_.registerWindow(window_));
    bringToFront();
    auto key = [](WORD vkey, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vkey;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vkey, MAPVK_VK_TO_VSC));
        // The left Windows key is an extended key on a keyboard, so the injected event carries
        // that flag both on press and on release.
        input.ki.dwFlags =
            (up ? KEYEVENTF_KEYUP : 0) | (vkey == VK_LWIN ? KEYEVENTF_EXTENDEDKEY : 0);
        return input;
    };
    // F9 alone fires the first pad. The Windows key held around '7' fires the last one, so the
    // order of the actions follows the order of the presses.
    std::vector<INPUT> inputs = {key(VK_F9, false), key(VK_F9, true), key(VK_LWIN, false),
                                 key('7', false),   key('7', true),   key(VK_LWIN, true)};
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
              inputs.size());
    pumpUntilConsumed(static_cast<int>(inputs.size()));
    EXPECT_EQ(dispatcher_.actions, (std::vector<std::uint8_t>{padAction(0), padAction(31)}));
    router_.setModifierState(nullptr);
}

TEST_F(Win32RawInputListener, MouseRecordIsConsumedWithoutEffect) {
    ASSERT_TRUE(listener_.registerWindow(window_));
    // The window also asks for mouse raw input, as another part of a program might.
    RAWINPUTDEVICE mouse{1, 2, 0, window_};
    ASSERT_TRUE(RegisterRawInputDevices(&mouse, 1, sizeof(mouse)));
    // The mouse was registered with no flags, so its input arrives only while this window is in
    // the foreground.
    bringToFront();
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = 5;
    move.mi.dy = 5;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
    ASSERT_EQ(SendInput(1, &move, sizeof(INPUT)), 1u);
    pumpUntilConsumed(1);
    // The listener takes the mouse record as handled, since it is a WM_INPUT message, but nothing
    // reaches the router's dispatcher.
    EXPECT_EQ(target_.consumed, 1);
    EXPECT_TRUE(dispatcher_.actions.empty());
    mouse.dwFlags = RIDEV_REMOVE;
    // Windows rejects RIDEV_REMOVE unless the target window is null. The registration belongs to
    // the process, so it is taken back here and does not carry over into later tests.
    mouse.hwndTarget = nullptr;
    RegisterRawInputDevices(&mouse, 1, sizeof(mouse));
}

}  // namespace
}  // namespace vellantro::hotkey
