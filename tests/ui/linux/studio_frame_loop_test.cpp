// The studio's loop in the real window under the test run's X display: it draws after
// input, after a posted wake-up that changed the picture, and not otherwise; a hidden
// window builds nothing.
#include "ui/studio_frame_loop.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../frame_loop_steps.h"
#include "../studio_rig.h"
#include "support/leak_check_pause.h"
#include "ui/studio_window.h"

// Xlib's macros (None, Bool, Status) must come after every other header.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace vellantro::ui {
namespace {

using testing::Clock;
using testing::expectNothingDrawnForTwoIdleSeconds;
using testing::settle;
using testing::turnUntilBuilt;
using testing::wakeFromAnotherThread;

TEST(StudioFrameLoopWindow, DrawsOnInputAndOnAWakeUpAndNotOtherwise) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    Display* keys = XOpenDisplay(nullptr);
    ASSERT_NE(keys, nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(keys, &eventBase, &errorBase, &major, &minor));

    testing::StudioRig rig;
    rig.bindFirstCable();
    vellantro::testing::LeakCheckPause glDriverAllocations;
    StudioWindow window;
    ASSERT_TRUE(window.create("Vellantro", true));
    auto studio = rig.makeStudio();
    studio->commandMessage.clear();
    studio->firstRunPending = false;  // its modal would take the pointer
    StudioFrameLoop loop(window, *studio);
    ASSERT_TRUE(loop.turn());
    EXPECT_EQ(loop.framesPresented(), 1u) << "the first turn shows the studio";
    settle(loop, std::chrono::milliseconds(1500));

    const std::uint64_t presentedBefore = loop.framesPresented();
    expectNothingDrawnForTwoIdleSeconds(loop);

    // A wake-up posted by another thread builds a frame in the next turn; it is drawn
    // because the state behind it changed the picture.
    studio->commandMessage = "posted from elsewhere";
    wakeFromAnotherThread(window);
    turnUntilBuilt(loop);
    EXPECT_EQ(loop.framesPresented(), presentedBefore + 1);
    settle(loop, std::chrono::milliseconds(1500));

    // A wake-up that changed nothing builds a frame and draws none.
    const std::uint64_t presentedQuiet = loop.framesPresented();
    wakeFromAnotherThread(window);
    turnUntilBuilt(loop);
    EXPECT_EQ(loop.framesPresented(), presentedQuiet);

    // The pointer crosses the window: hovered widgets are drawn lit (the GUI
    // back end follows the pointer only in the focused window).
    auto* glfw = static_cast<GLFWwindow*>(window.nativeHandle());
    glfwFocusWindow(glfw);
    settle(loop, std::chrono::milliseconds(1500));
    const std::uint64_t presentedFocused = loop.framesPresented();
    int x = 0, y = 0;
    glfwGetWindowPos(glfw, &x, &y);
    for (int step = 0; step < 40 && loop.framesPresented() == presentedFocused; ++step) {
        XTestFakeMotionEvent(keys, -1, x + 20 + 25 * step, y + 30 + 20 * step, 0);
        XFlush(keys);
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(loop.turn());
        }
    }
    EXPECT_GT(loop.framesPresented(), presentedFocused) << "input was not drawn";
    settle(loop, std::chrono::milliseconds(1500));

    // Hidden, it builds nothing, even when woken; shown again, it draws at once.
    glfwHideWindow(glfw);
    const std::uint64_t builtHidden = loop.framesBuilt();
    studio->commandMessage = "while hidden";
    for (int i = 0; i < 3; ++i) {
        wakeFromAnotherThread(window);
        ASSERT_TRUE(loop.turn());
    }
    EXPECT_FALSE(window.drawable());
    EXPECT_EQ(loop.framesBuilt(), builtHidden);
    glfwShowWindow(glfw);
    const std::uint64_t presentedHidden = loop.framesPresented();
    const auto shown = Clock::now() + std::chrono::seconds(10);
    while (loop.framesPresented() == presentedHidden && Clock::now() < shown) {
        ASSERT_TRUE(loop.turn());
    }
    EXPECT_GT(loop.framesPresented(), presentedHidden);
    XCloseDisplay(keys);
}

}  // namespace
}  // namespace vellantro::ui
