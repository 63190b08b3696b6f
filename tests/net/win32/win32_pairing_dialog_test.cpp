// The pairing message box dismissed from another thread, as a stopping host does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace vellantro::net
