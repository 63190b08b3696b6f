// The whole studio in the real window under the test run's X display: every page is
// drawn through Studio::frame, read back from the front buffer and checked to be drawn
// and not cut off. VELLANTRO_SCREENSHOT_DIR keeps the PNG files (docs/studio-*.png).
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <vector>

#include "../studio_rig.h"
#include "device/cable_maker.h"
#include "support/leak_check_pause.h"
#include "ui/phone_commands.h"
#include "ui/studio_window.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace vellantro::ui {
namespace {

struct Shot {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // bottom row first, as GL reads it

    std::uint32_t at(int x, int yFromTop) const {
        const std::size_t i = (static_cast<std::size_t>(height - 1 - yFromTop) * width + x) * 4;
        return rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16;
    }
    // Pixels in the box that differ from `background`.
    int drawnIn(int x0, int y0, int x1, int y1, std::uint32_t background) const {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                count += at(x, y) != background;
            }
        }
        return count;
    }
};

Shot readFrontBuffer(int width, int height) {
    Shot shot{width, height,
              std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 4)};
    // Read after the swap: Mesa keeps the presented image in the back buffer, while its
    // front buffer under Xvfb reads back empty.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
    return shot;
}

// The Linux cable maker as the guide shows it, without an audio server behind it.
class ShownCableMaker : public device::CableMaker {
  public:
    device::CableMakeResult make() override { return device::CableMakeResult::Refused; }
    device::CableKeepResult keepAcrossLogins() override {
        return device::CableKeepResult::WriteFailed;
    }
    std::filesystem::path keepFile() const override { return {}; }
    std::string command() const override {
        return "pactl load-module module-null-sink sink_name=vellantro_cable "
               "\"sink_properties=\\\"device.description='Virtual Audio Cable'\\\"\"";
    }
};

// One picture: the page, its theme and language, and the file it is kept as.
struct Picture {
    int page;
    bool light;
    const char* language;
    const char* name;
};

TEST(StudioScreenshots, EveryPageDrawsWholeInTheRealWindow) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    testing::StudioRig rig;
    rig.bindFirstCable();
    testing::StudioRig bare;
    vellantro::testing::LeakCheckPause glDriverAllocations;
    StudioWindow window;
    ASSERT_TRUE(window.create("Vellantro", true));
    auto studio = rig.makeStudio();
    for (const char* name : {"Kick", "Snare", "Applause", "Air horn"}) {
        const auto path = rig.dir.path() / (std::string(name) + ".wav");
        testing::writeWav(path, 24000);
        ASSERT_TRUE(studio->loadPad(static_cast<int>(studio->pads.order().size()), path, {}, 0));
    }
    // Named, coloured, one with a hotkey, one playing part of the way through.
    ASSERT_TRUE(studio->pads.rename(3, "Air horn (loud)"));
    ASSERT_TRUE(studio->pads.setColour(2, 0xF5D90A));
    ASSERT_TRUE(studio->pads.setColour(3, 0xE5484D));
    ASSERT_TRUE(assignChord(*studio, hotkey::padAction(0), {hotkey::kVkF1, 0}));
    ASSERT_TRUE(studio->pads.play(1));
    std::array<dsp::MixSource, playback::kSoundboardVoices> records{};
    for (int period = 0; period < 10; ++period) {
        rig.soundboard.render(480, records);
    }
    ShownCableMaker maker;
    studio->setCableMaker(&maker);
    studio->animations = false;

    // Both themes and both languages; the last picture is the first-run guide waiting
    // for a cable, with the Linux steps.
    const Picture pictures[] = {
        {kPageMixer, true, "en", "mixer"},        {kPageEffects, false, "en", "effects"},
        {kPagePhone, true, "en", "phone"},        {kPageConnection, true, "tr", "connection"},
        {kPageSettings, false, "en", "settings"}, {kPageDiagnostics, false, "tr", "diagnostics"},
        {kPageConnection, true, "en", "guide"},
    };
    const char* out = std::getenv("VELLANTRO_SCREENSHOT_DIR");
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        if (std::string(picture.name) == "guide") {
            // A machine without any cable yet, on the guide's second step.
            studio.reset();
            bare.endpoints.endpoints.clear();
            ASSERT_TRUE(bare.devices.refresh());
            studio = bare.makeStudio();
            studio->setCableMaker(&maker);
            studio->animations = false;
            studio->firstRun.setInputReady(true);
            ASSERT_TRUE(studio->firstRun.advance());
        }
        ASSERT_TRUE(studio->switchLanguage(picture.language));
        studio->lightTheme = picture.light;
        studio->commandMessage.clear();
        studio->page = picture.page;
        studio->pageFade = 1.0f;
        for (int frame = 0; frame < 4; ++frame) {
            ASSERT_TRUE(window.beginFrame());
            studio->frame();
            window.present();
        }
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(static_cast<GLFWwindow*>(window.nativeHandle()), &width, &height);
        ASSERT_EQ(width, StudioWindow::kInitialWidth);
        ASSERT_EQ(height, StudioWindow::kInitialHeight);
        const Shot shot = readFrontBuffer(width, height);

        std::set<std::uint32_t> colours;
        for (int y = 0; y < height; y += 3) {
            for (int x = 0; x < width; x += 3) {
                colours.insert(shot.at(x, y));
            }
        }
        EXPECT_GT(colours.size(), 40u) << "blank page";
        const std::uint32_t background = shot.at(4, 4);
        // The header's right end (status and microphone toggle) and the footer (device
        // status and colour) are inside the window, not cut off.
        EXPECT_GT(shot.drawnIn(width - 380, 0, width - 10, 60, background), 50);
        EXPECT_GT(shot.drawnIn(0, height - 40, width / 2, height - 4, background), 50);
        EXPECT_GT(shot.drawnIn(width - 180, height - 40, width - 4, height - 4, background), 20);
        // The page itself drew something below the navigation.
        EXPECT_GT(shot.drawnIn(0, 160, width, height - 60, background), 2000);

        if (out != nullptr) {
            const std::string file = std::string(out) + "/studio-" + picture.name + ".png";
            stbi_flip_vertically_on_write(1);
            EXPECT_NE(stbi_write_png(file.c_str(), width, height, 4, shot.rgba.data(), width * 4),
                      0);
        }
    }
    EXPECT_TRUE(bare.devices.needsCable());
    EXPECT_FALSE(window.closeRequested());
}

}  // namespace
}  // namespace vellantro::ui
