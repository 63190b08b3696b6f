// The mixer, effects, connection and phone pages built inside the real studio frame in a
// headless GUI context, in both languages and both themes, with the states that add
// controls (loaded, missing and selected pads, a playing sound, a removed band, a
// favourite, the first-run guide, a missing cable).
#include <gtest/gtest.h>

#include "ui/effects_commands.h"
#include "ui/headless_gui.h"
#include "ui/mixer_commands.h"
#include "ui/pages_gui_fixture.h"
#include "ui/phone_commands.h"

namespace vellantro::ui {
namespace {

using testing::PagesGuiTest;

TEST_F(PagesGuiTest, PagesWithEveryOptionalPartDrawBalanced) {
    rig.bindFirstCable();
    ASSERT_TRUE(studio->loadPad(0, soundFile(), kNewPadOptions, 0));
    ASSERT_TRUE(studio->loadPad(9, rig.dir.path() / "gone.wav", kNewPadOptions, 40));
    ASSERT_TRUE(rig.sink.play(studio->pads.id(0)));
    ASSERT_TRUE(chooseFavourite(*studio, 0, 0));
    removeBand(*studio, 2);
    studio->firstRunPending = true;
    for (const int selected : {0, 9}) {
        studio->selectedPad = selected;  // the inspector with a sound, then without one
        drawEveryPage();
    }
}

TEST_F(PagesGuiTest, PagesWithoutACableOrPadsDrawBalanced) {
    ASSERT_TRUE(rig.devices.needsCable());
    drawEveryPage();
}

}  // namespace
}  // namespace vellantro::ui
