// A studio over the test rig drawn frame by frame in a headless GUI context, for the
// page tests. Its import dialog is the caller's to choose (none opens by default).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ui/headless_gui.h"
#include "ui/studio_rig.h"

namespace vellantro::ui::testing {

// An import dialog that never shows anything, so no system dialog blocks a test.
class SilentImportDialog final : public ImportDialog {
  public:
    void open(int, const core::LocaleCatalog&) override {}
    std::optional<ImportChoice> poll(const core::LocaleCatalog&) override { return std::nullopt; }
    bool isOpen() const override { return false; }
};

class PagesGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        studio = rig.makeStudio();
        studio->importDialog = std::make_unique<SilentImportDialog>();
        std::filesystem::create_directories(soundFolder());
        writeWav(soundFile(), 4800);
    }
    std::filesystem::path soundFolder() const { return rig.dir.path() / "sounds"; }
    std::filesystem::path soundFile() const { return soundFolder() / "applause.wav"; }
    bool frame(ImGuiKey key = ImGuiKey_COUNT) {
        const auto body = [&] { studio->frame(); };
        return key == ImGuiKey_COUNT ? gui.frame(body) : gui.frameWithKey(key, body);
    }
    // The mixer, effects, connection and phone pages in both languages and themes; each
    // frame must balance.
    void drawEveryPage() {
        inEveryLanguageAndTheme(*studio, [&] {
            for (const int page : {kPageMixer, kPageEffects, kPageConnection, kPagePhone}) {
                SCOPED_TRACE(page);
                studio->page = page;
                EXPECT_TRUE(frame());
                EXPECT_TRUE(frame());
            }
        });
    }

    StudioRig rig;
    HeadlessGui gui;
    std::unique_ptr<Studio> studio;
};

}  // namespace vellantro::ui::testing
