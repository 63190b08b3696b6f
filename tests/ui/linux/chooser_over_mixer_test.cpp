// The studio-drawn import chooser over the mixer page inside the real studio frame: it
// draws balanced in both languages and themes and imports into the pad by keyboard.
#include <gtest/gtest.h>

#include "ui/linux/drawn_import_dialog.h"
#include "ui/mixer_commands.h"
#include "ui/pages_gui_fixture.h"

namespace vellantro::ui {
namespace {

class ChooserOverMixerTest : public testing::PagesGuiTest {
  protected:
    void SetUp() override {
        PagesGuiTest::SetUp();
        studio->importDialog = std::make_unique<DrawnImportDialog>(soundFolder());
        studio->page = kPageMixer;
    }
};

TEST_F(ChooserOverMixerTest, DrawsBalancedInEveryLanguageAndTheme) {
    ASSERT_TRUE(studio->loadPad(0, soundFile(), kNewPadOptions, 0));
    pressImport(*studio);
    drawEveryPage();
}

TEST_F(ChooserOverMixerTest, ImportsIntoThePadByKeyboard) {
    frame();
    pressPad(*studio, 4);
    frame();
    frame();
    frame(ImGuiKey_Enter);  // the only entry, applause.wav
    frame();
    ASSERT_NE(studio->pads.id(4), 0u) << studio->commandMessage;
    EXPECT_EQ(studio->pads.name(4), "applause");
    EXPECT_EQ(studio->selectedPad, 4);
    EXPECT_FALSE(studio->importDialog->isOpen());
    EXPECT_NE(vellantro::ui::testing::readFile(rig.settingsPath).find("applause.wav"),
              std::string::npos);
}

}  // namespace
}  // namespace vellantro::ui
