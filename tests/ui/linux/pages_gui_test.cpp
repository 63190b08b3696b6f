// The mixer, effects, connection and phone pages built inside the real studio frame in a
// headless GUI context, in both languages and both themes, with the states that add
// controls (loaded, missing and selected pads, the import chooser, a removed band,
// favourites, the first-run guide, a missing cable).
#include <gtest/gtest.h>

#include "ui/effects_commands.h"
#include "ui/headless_gui.h"
#include "ui/linux/drawn_import_dialog.h"
#include "ui/mixer_commands.h"
#include "ui/phone_commands.h"
#include "ui/studio_rig.h"

namespace vellantro::ui {
namespace {

using testing::HeadlessGui;
using testing::StudioRig;
using testing::writeWav;

class PagesGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        studio = rig.makeStudio();
        studio->importDialog = std::make_unique<DrawnImportDialog>(rig.dir.path() / "sounds");
        std::filesystem::create_directories(rig.dir.path() / "sounds");
        writeWav(rig.dir.path() / "sounds" / "applause.wav", 4800);
    }
    bool frame(ImGuiKey key = ImGuiKey_COUNT) {
        const auto body = [&] { studio->frame(); };
        return key == ImGuiKey_COUNT ? gui.frame(body) : gui.frameWithKey(key, body);
    }
    // Every page of this set in both languages and themes; each frame must balance.
    void drawEveryPage() {
        for (const char* language : {"en", "tr"}) {
            for (const bool light : {true, false}) {
                SCOPED_TRACE(std::string(language) + (light ? " light" : " dark"));
                studio->language = language;
                studio->lightTheme = light;
                studio->loadCatalog();
                for (const int page : {kPageMixer, kPageEffects, kPageConnection, kPagePhone}) {
                    SCOPED_TRACE(page);
                    studio->page = page;
                    EXPECT_TRUE(frame());
                    EXPECT_TRUE(frame());
                }
            }
        }
    }

    StudioRig rig;
    HeadlessGui gui;
    std::unique_ptr<Studio> studio;
};

TEST_F(PagesGuiTest, PagesWithEveryOptionalPartDrawBalanced) {
    rig.bindFirstCable();
    const auto wav = rig.dir.path() / "sounds" / "applause.wav";
    ASSERT_TRUE(studio->loadPad(0, wav, kNewPadOptions, 0));
    ASSERT_TRUE(studio->loadPad(9, rig.dir.path() / "gone.wav", kNewPadOptions, 40));
    ASSERT_TRUE(rig.sink.play(static_cast<std::int32_t>(studio->padIds[0])));
    ASSERT_TRUE(chooseFavourite(*studio, 0, 0));
    removeBand(*studio, 2);
    studio->firstRunPending = true;
    for (const int selected : {0, 9}) {
        studio->selectedPad = selected;  // the inspector with a sound, then without one
        drawEveryPage();
    }
    pressImport(*studio);  // the chooser over the mixer page
    drawEveryPage();
}

TEST_F(PagesGuiTest, PagesWithoutACableOrPadsDrawBalanced) {
    ASSERT_TRUE(rig.devices.needsCable());
    drawEveryPage();
}

TEST_F(PagesGuiTest, TheChooserOverTheMixerPageImportsIntoThePadByKeyboard) {
    studio->page = kPageMixer;
    frame();
    pressPad(*studio, 4);
    frame();
    frame();
    frame(ImGuiKey_Enter);  // the only entry, applause.wav
    frame();
    ASSERT_NE(studio->padIds[4], 0u) << studio->commandMessage;
    EXPECT_EQ(studio->padNames[4], "applause");
    EXPECT_EQ(studio->selectedPad, 4);
    EXPECT_FALSE(studio->importDialog->isOpen());
    EXPECT_NE(testing::readFile(rig.settingsPath).find("applause.wav"), std::string::npos);
}

}  // namespace
}  // namespace vellantro::ui
