// The studio's loop in the real Win32 window (Direct3D 11 under Wine in CI): it draws
// after a wake-up that changed the picture and not otherwise, and a minimised window
// builds nothing and does not spin.
#include "ui/studio_frame_loop.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "../frame_loop_steps.h"
#include "../studio_rig.h"
#include "support/leak_check_pause.h"
#include "ui/studio_window.h"

namespace vellantro::ui {
namespace {

using testing::Clock;

TEST(StudioFrameLoopWin32, DrawsOnAWakeUpAndNothingWhileIdleOrMinimised) {
    testing::StudioRig rig;
    rig.bindFirstCable();
    vellantro::testing::LeakCheckPause driverAllocations;
    StudioWindow window;
    ASSERT_TRUE(window.create("Vellantro", true));
    auto studio = rig.makeStudio();
    studio->commandMessage.clear();
    StudioFrameLoop loop(window, *studio);
    ASSERT_TRUE(loop.turn());
    EXPECT_EQ(loop.framesPresented(), 1u) << "the first turn shows the studio";
    testing::settle(loop, std::chrono::milliseconds(1500));
    testing::expectNothingDrawnForTwoIdleSeconds(loop);

    const std::uint64_t presented = loop.framesPresented();
    studio->commandMessage = "posted from elsewhere";
    testing::wakeFromAnotherThread(window);
    testing::turnUntilBuilt(loop);
    EXPECT_EQ(loop.framesPresented(), presented + 1);

    // Minimised: no frame even when woken, and a second of turns is a handful of waits,
    // not a loop around a Present that returns at once.
    auto* hwnd = static_cast<HWND>(window.nativeHandle());
    ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(loop.turn());
    ASSERT_FALSE(window.drawable());
    const std::uint64_t builtMinimised = loop.framesBuilt();
    studio->commandMessage = "while minimised";
    testing::wakeFromAnotherThread(window);
    int turns = 0;
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < end) {
        ASSERT_TRUE(loop.turn());
        ++turns;
    }
    EXPECT_EQ(loop.framesBuilt(), builtMinimised);
    EXPECT_LE(turns, 20);

    ShowWindow(hwnd, SW_RESTORE);
    const std::uint64_t presentedMinimised = loop.framesPresented();
    const auto shown = Clock::now() + std::chrono::seconds(10);
    while (loop.framesPresented() == presentedMinimised && Clock::now() < shown) {
        ASSERT_TRUE(loop.turn());
    }
    EXPECT_GT(loop.framesPresented(), presentedMinimised) << "restored, it draws again";
}

}  // namespace
}  // namespace vellantro::ui
