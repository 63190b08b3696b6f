// Every page at the window's smallest size, 960×720, in both languages and themes: no
// window of the studio is wider than its room (a cut-off row), and no scrolling region
// sits inside another that scrolls too. Measured from the GUI's own layout in a headless
// context.
#include <gtest/gtest.h>

#include <string>

#include "imgui_internal.h"
#include "ui/pages_gui_fixture.h"
#include "ui/studio_window.h"

namespace vellantro::ui {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The windows of the studio drawn this frame (the pairing question and popups aside).
std::vector<ImGuiWindow*> studioWindows() {
    std::vector<ImGuiWindow*> windows;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && std::string(window->Name).starts_with("##studio")) {
            windows.push_back(window);
        }
    }
    return windows;
}

class StudioLayoutTest : public testing::PagesGuiTest {
  protected:
    void SetUp() override {
        PagesGuiTest::SetUp();
        // The studio's own font and size: the layout is measured as the window draws it.
        static constexpr ImWchar kRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0};
        ImGuiIO& io = ImGui::GetIO();
        io.Fonts->Clear();
        ASSERT_NE(
            io.Fonts->AddFontFromFileTTF(kFontPath, StudioWindow::kFontSizePx, nullptr, kRanges),
            nullptr);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(StudioWindow::kMinimumWidth),
                                            static_cast<float>(StudioWindow::kMinimumHeight));
        rig.bindFirstCable();
        ASSERT_TRUE(studio->loadPad(0, soundFile(), {}, 0));
        studio->animations = false;
        studio->commandMessage = "A result line that is there while the page is measured.";
    }
};

TEST_F(StudioLayoutTest, EveryPageFitsTheSmallestWindowWithOneScrollRegionPerColumn) {
    testing::inEveryLanguageAndTheme(*studio, [&] {
        for (int page = kPageMixer; page <= kPageDiagnostics; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            studio->page = page;
            // Scrollbars settle over a few frames; measure once they have.
            for (int settle = 0; settle < 4; ++settle) {
                frame();
            }
            for (ImGuiWindow* window : studioWindows()) {
                SCOPED_TRACE(window->Name);
                const float room = window->InnerRect.GetWidth();
                // Content wider than the window is cut off at its right edge.
                EXPECT_LE(window->ContentSize.x, room + 1.0f);
                if (!window->ScrollbarY) {
                    continue;
                }
                for (ImGuiWindow* outer = window->ParentWindow; outer != nullptr;
                     outer = outer->ParentWindow) {
                    EXPECT_FALSE(outer->ScrollbarY) << "scrolls inside " << outer->Name;
                }
            }
        }
    });
}

}  // namespace
}  // namespace vellantro::ui
