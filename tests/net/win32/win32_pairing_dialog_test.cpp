// The pairing message box dismissed from another thread, as a stopping host does, and
// answered with Return, which must not block the phone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <windows.h>

#include "net/win32/win32_pairing_dialog.h"

namespace vellantro::net {
namespace {

TEST(Win32PairingDialog, CancelDismissesAnOpenBoxAsUnanswered) {
    Win32PairingDialog dialog(u"Pair", u"Allow {label}?");
    auto answer = std::async(std::launch::async, [&] { return dialog.ask("Pixel"); });
    // A box that cannot be shown at all (no desktop) returns at once.
    if (answer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready) {
        GTEST_SKIP() << "no desktop to show a message box on";
    }
    dialog.cancel();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), PairingAnswer::Cancelled);
    // Until resumed, later questions end at once without a box.
    EXPECT_EQ(dialog.ask("again"), PairingAnswer::Cancelled);
}

TEST(Win32PairingDialog, ReturnOnTheBoxPutsTheQuestionOffAndBlocksNothing) {
    Win32PairingDialog dialog(u"Pair this phone", u"Allow {label}?");
    auto answer = std::async(std::launch::async, [&] { return dialog.ask("Pixel"); });
    if (answer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready) {
        GTEST_SKIP() << "no desktop to show a message box on";
    }
    // Return presses the default button, as a user typing into another window would.
    HWND box = nullptr;
    for (int i = 0; i < 500 && box == nullptr; ++i) {
        box = FindWindowW(L"#32770", L"Pair this phone");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(box, nullptr);
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(box, WM_KEYUP, VK_RETURN, 0);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        dialog.cancel();
    }
    EXPECT_EQ(answer.get(), PairingAnswer::NotNow);
}

}  // namespace
}  // namespace vellantro::net
