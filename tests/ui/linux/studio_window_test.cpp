// The real window under the test run's Xvfb display.
#include "ui/studio_window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "imgui.h"
#include "support/leak_check_pause.h"

namespace vellantro::ui {
namespace {

struct HookCount {
    int pumps = 0;
};

// `data` is the HookCount handed to setRawInputHook. Messages other than kPumpMessage are ignored,
// so they cannot disturb the count checked below.
void countPumps(void* data, std::uint32_t message, std::intptr_t) {
    if (message == StudioWindow::kPumpMessage) {
        ++static_cast<HookCount*>(data)->pumps;
    }
}

TEST(StudioWindowLinux, OpensDrawsAndEndsOnCloseRequest) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    testing::LeakCheckPause glDriverAllocations;
    StudioWindow window;
    // The title is cut into pieces because a hex escape swallows every hex digit that follows it:
    // joined to "al", \x87 would be read as \x87a.
    ASSERT_TRUE(
        window.create("Vellantro \xC3\x87"
                      "al\xC4\xB1\xC5\x9F"
                      "ma",
                      true));
    // A second create on an open window must be refused and leave the first one working, as the
    // frames below still draw in it.
    EXPECT_FALSE(window.create("again", true));
    HookCount hook;
    window.setRawInputHook(countPumps, &hook);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(window.beginFrame());
        ImGui::Begin("probe");
        ImGui::TextUnformatted("\xC4\x9F\xC5\x9F\xC4\xB1\xC4\xB0");
        ImGui::End();
        window.present();
    }
    // Three beginFrame calls must give exactly three pump messages, one for each frame.
    EXPECT_EQ(hook.pumps, 3);
    // No settings or log file from the GUI library.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    EXPECT_EQ(ImGui::GetIO().LogFilename, nullptr);
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);

    int w = 0, h = 0;
    glfwGetWindowSize(static_cast<GLFWwindow*>(window.nativeHandle()), &w, &h);
    EXPECT_EQ(w, StudioWindow::kInitialWidth);
    EXPECT_EQ(h, StudioWindow::kInitialHeight);

    // The close button only marks the window; the next pump reports it.
    glfwSetWindowShouldClose(static_cast<GLFWwindow*>(window.nativeHandle()), GLFW_TRUE);
    // A false return means no frame is to be drawn, so nothing is built or presented after it.
    EXPECT_FALSE(window.beginFrame());
    EXPECT_TRUE(window.closeRequested());
    // The refusal lasts: asking again does not bring the window back.
    EXPECT_FALSE(window.beginFrame());
}

}  // namespace
}  // namespace vellantro::ui
