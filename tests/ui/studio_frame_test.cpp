// Studio::frame in a headless GUI context: every page through the whole frame in both
// languages and themes, page fades, the posting of edited parameters with its retry,
// and the streaming worker behind the pads' sources.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "headless_gui.h"
#include "studio_rig.h"
#include "support/realtime_probe.h"

namespace vellantro::ui {
namespace {

using testing::HeadlessGui;
using testing::StudioRig;

// Runs whole studio frames with a cable bound. Members are destroyed in reverse order: the studio
// first, then the GUI context it draws in, then the rig.
class StudioFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.bindFirstCable();
        studio = rig.makeStudio();
    }
    bool frame() {
        const bool balanced = gui.frame([&] { studio->frame(); });
        // A frame that drew nothing would also balance, so some vertices are required as well.
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
        return balanced;
    }

    StudioRig rig;
    HeadlessGui gui;
    std::unique_ptr<Studio> studio;
};

TEST_F(StudioFrameTest, EveryPageBuildsABalancedFrameInEveryLanguageAndTheme) {
    const auto wav = rig.dir.path() / "Kick.wav";
    testing::writeWav(wav, 4800);
    ASSERT_TRUE(studio->loadPad(0, wav, {}, 0));
    // Gives the frame a message to show, so the result line is part of the layout under test.
    studio->commandMessage = "a result line";
    testing::inEveryLanguageAndTheme(*studio, [&] {
        for (int page = 0; page < 6; ++page) {
            SCOPED_TRACE(page);
            studio->selectPage(page);
            EXPECT_TRUE(frame());
            // A second frame draws the page again with the state that its first frame left in the
            // GUI context.
            EXPECT_TRUE(frame());
        }
    });
}

TEST_F(StudioFrameTest, PagesFadeInOnlyWhenAnimationsAreOn) {
    studio->animations = false;
    studio->selectPage(kPageEffects);
    EXPECT_EQ(studio->pageFade, 1.0f);
    frame();
    EXPECT_EQ(studio->page, kPageEffects);
    EXPECT_EQ(studio->pageFade, 1.0f);

    studio->animations = true;
    studio->selectPage(kPageSettings);
    // The fade restarts as soon as the page is selected, before a frame is drawn.
    EXPECT_EQ(studio->pageFade, 0.0f);
    // Half the fade in 0.075 s means 0.15 s for all of it. The next frame reaches 1, and the one
    // after shows that the value stops there.
    ImGui::GetIO().DeltaTime = 0.075f;
    frame();
    EXPECT_FLOAT_EQ(studio->pageFade, 0.5f);
    frame();
    frame();
    EXPECT_EQ(studio->pageFade, 1.0f);
}

TEST_F(StudioFrameTest, EditedParametersAreTakenAndSavedEvenWhileTheQueueIsFull) {
    // Nothing drains the chain's queue here: fill it to its seven waiting records.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(rig.sink.applyVoiceParams(dsp::VoiceParams{}));
    }
    // Changes the value and marks it, leaving the posting to the next frame.
    studio->voiceParams.gain = 0.5;
    studio->paramsDirty = true;
    frame();
    EXPECT_FALSE(studio->paramsDirty) << "a full queue holds the edit back, never refuses it";
    EXPECT_EQ(rig.sink.lastParams().gain, 0.5);
    // Reading the start of the file shows that the settings were written while the record still
    // waited for room.
    EXPECT_EQ(testing::readFile(rig.settingsPath).substr(0, 2), "5 ");

    // The held-back record goes out once the audio side has taken the queue.
    std::array<float, 480> out{};
    // The order matters: the first process call empties the queue, serviceQueues moves the
    // held-back record into the space, and the second process call takes that record out.
    ASSERT_TRUE(rig.chain.process({}, {}, out));
    rig.sink.serviceQueues(true);
    ASSERT_TRUE(rig.chain.process({}, {}, out));
    for (int i = 0; i < 7; ++i) {
        // The queue holds seven, so all seven posts succeed only if it is empty; one record left
        // behind would make the last post fail.
        EXPECT_TRUE(rig.chain.post(dsp::VoiceParams{})) << "nothing left waiting: " << i;
    }
}

TEST(StudioStreaming, TheWorkerRefillsALongPadSoundAheadOfItsReader) {
    StudioRig rig;
    auto studio = rig.makeStudio();
    const auto wav = rig.dir.path() / "long.wav";
    // 48000 * 40 is 1,920,000 samples, or 40 seconds at 48 kHz, long enough for the streaming tier
    // checked below.
    testing::writeWav(wav, 48000 * 40);
    ASSERT_TRUE(studio->loadPad(5, wav, {}, 0));
    ASSERT_EQ(studio->pads.sound(5)->info().tier, playback::SoundTier::Streaming);

    playback::PadSource& source = studio->pads.source(5);
    std::array<float, 480> block{};
    const std::uint64_t secondTwo = 2 * 48000;
    std::size_t got = 0;
    // A short read means the worker has not yet delivered this position. The loop allows 400 tries
    // with 5 ms between them, about two seconds, and ends at the first full block.
    for (int attempt = 0; attempt < 400 && got < block.size(); ++attempt) {
        got = source.read(secondTwo, block);
        if (got < block.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(got, block.size());
    // The answer depends on the position passed in: sample 96,000 lies inside the sound, sample
    // 1,920,000 is its end.
    EXPECT_FALSE(source.finished(secondTwo));
    EXPECT_TRUE(source.finished(48000ull * 40));

    // Probed after the block has arrived, so this measures the reader's ordinary path, which has
    // to run without allocations or system calls.
    const auto report = vellantro::testing::runRealtimeProbe([&] {
        source.read(secondTwo, block);
        source.finished(secondTwo);
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::ui
