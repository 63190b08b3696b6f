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

// The connection page shows the phone link; the extra buffer reaches the pipeline at
// once and is kept for the next start in its own file beside the settings.
TEST_F(PagesGuiTest, LinkHealthIsShownAndTheExtraBufferIsKept) {
    studio->page = kPageConnection;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(frame());
    }
    EXPECT_TRUE(studio->linkHealth.attached());
    EXPECT_EQ(studio->linkHealth.margin(), 0);
    EXPECT_TRUE(studio->linkHealth.setMargin(40, true));
    EXPECT_EQ(rig.pipeline.marginMs(), 40u);
    EXPECT_TRUE(studio->linkHealth.setMargin(500, false)) << "clamped, not saved";
    EXPECT_EQ(rig.pipeline.marginMs(), 100u);

    studio.reset();
    rig.pipeline.setMarginMs(0);
    studio = rig.makeStudio();
    EXPECT_EQ(studio->linkHealth.margin(), 40) << "the saved value, not the unsaved one";
    EXPECT_EQ(rig.pipeline.marginMs(), 40u);
    std::array<float, LinkHealth::kHistoryPoints> fill{};
    std::array<float, LinkHealth::kHistoryPoints> target{};
    const auto datagram = [this](std::uint32_t sequence) {
        const std::vector<std::int16_t> samples(480, 100);
        rig.pipeline.pushDatagram({sequence, sequence * 480, sequence * 10000, true},
                                  samples.data(), samples.size());
    };
    studio->linkHealth.sample(0.0);
    EXPECT_EQ(studio->linkHealth.history(fill, target), 0u) << "no stream: the plot stands";
    datagram(1);
    studio->linkHealth.sample(0.1);
    datagram(2);
    studio->linkHealth.sample(0.15);  // too soon for a point
    studio->linkHealth.sample(0.3);
    EXPECT_EQ(studio->linkHealth.history(fill, target), 2u);
    EXPECT_EQ(target[1], 30.0f + 40.0f) << "30 ms and the kept extra buffer";
}

}  // namespace
}  // namespace vellantro::ui
