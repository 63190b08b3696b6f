// The pairing question in the real studio window, answered with X key events the way
// the end-to-end test does it: Left to reach "Yes", then Return, each key held for a
// few frames (the 1.86 back end sees a key only if it is down when a frame starts).
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "../studio_rig.h"
#include "net/studio_pairing_prompt.h"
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

TEST(PairingModalWindow, LeftThenReturnApprovesInTheRealWindow) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    Display* keys = XOpenDisplay(nullptr);
    ASSERT_NE(keys, nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(keys, &eventBase, &errorBase, &major, &minor));

    testing::StudioRig rig;
    vellantro::testing::LeakCheckPause glDriverAllocations;
    StudioWindow window;
    ASSERT_TRUE(window.create("Vellantro", true));
    auto studio = rig.makeStudio();
    net::StudioPairingPrompt prompt("Pair this phone?", "Allow {label} to connect?");
    studio->setPairingPrompt(&prompt);
    auto refused = std::async(std::launch::async, [&] { return prompt.ask("Pixel 9"); });

    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(window.beginFrame());
            studio->frame();
            window.present();
        }
    };
    const auto hold = [&](KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(keys, symbol);
        XTestFakeKeyEvent(keys, code, True, CurrentTime);
        XFlush(keys);
        frames(4);
        XTestFakeKeyEvent(keys, code, False, CurrentTime);
        XFlush(keys);
        frames(4);
    };
    glfwFocusWindow(static_cast<GLFWwindow*>(window.nativeHandle()));
    frames(10);
    ASSERT_TRUE(prompt.openQuestion().has_value());
    hold(XK_Left);
    hold(XK_Return);
    for (int i = 0;
         i < 100 && refused.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++i) {
        frames(1);
    }
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(refused.get(), net::PairingAnswer::Approved);
    prompt.cancel();
    XCloseDisplay(keys);
}

}  // namespace
}  // namespace vellantro::ui
