// The remote control sink over a real voice chain and soundboard: the post-once rule,
// mute kept against studio edits, favourites, parameters never refused for a full
// queue, and the queues served by the main loop while no cable stream runs.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_control_sink.h"

namespace vellantro::audio {
namespace {

class ConstantSource : public playback::SoundSource {
  public:
    std::size_t read(std::uint64_t, std::span<float> out) override {
        std::fill(out.begin(), out.end(), 0.25f);
        return out.size();
    }
    bool finished(std::uint64_t) override { return false; }
};

class SinkTest : public ::testing::Test {
  protected:
    SinkTest() { chain.configure(dsp::VoiceParams{}); }

    // How many more records the voice chain's queue takes (it holds seven).
    int roomInQueue() {
        int posted = 0;
        while (posted < 8 && chain.post(dsp::VoiceParams{}))
            ++posted;
        return posted;
    }
    static net::ControlState state(bool muted, bool effectsOn) {
        net::ControlState s;
        s.muted = muted;
        s.effectsOn = effectsOn;
        return s;
    }

    dsp::VoiceChain chain;
    playback::Soundboard board;
    AudioControlSink sink{chain, board, dsp::VoiceParams{}};
    ConstantSource source;
};

TEST_F(SinkTest, SameMuteAndEffectsPostOnlyOnce) {
    EXPECT_TRUE(sink.apply(0, state(false, true))) << "matches the configured record: no post";
    EXPECT_TRUE(sink.apply(1, state(true, true)));
    EXPECT_TRUE(sink.apply(1, state(true, true)));
    EXPECT_TRUE(sink.apply(2, state(true, true)));
    EXPECT_EQ(sink.lastParams().micOn, 0);
    EXPECT_EQ(sink.lastParams().effectsOn, 1);
    EXPECT_EQ(roomInQueue(), 6) << "exactly one record was posted";

    // The queue is now full: a real change is still taken, held back and posted as soon
    // as there is room.
    EXPECT_TRUE(sink.apply(2, state(true, false)));
    EXPECT_EQ(sink.lastParams().effectsOn, 0);
    sink.serviceQueues(true);
    EXPECT_EQ(roomInQueue(), 0) << "still no room: still held back";
    sink.serviceQueues(false);
    EXPECT_EQ(roomInQueue(), 7) << "served, the held-back record with them";
    EXPECT_FALSE(sink.apply(9, state(true, false))) << "unknown action";
}

TEST_F(SinkTest, StudioEditsKeepThePhonesMute) {
    ASSERT_TRUE(sink.apply(1, state(true, false)));
    dsp::VoiceParams edit;
    edit.gain = 0.5;
    edit.micOn = 1;
    edit.effectsOn = 1;
    ASSERT_TRUE(sink.applyVoiceParams(edit));
    const dsp::VoiceParams last = sink.lastParams();
    EXPECT_EQ(last.micOn, 0);
    EXPECT_EQ(last.effectsOn, 0);
    EXPECT_EQ(last.gain, 0.5);
}

TEST_F(SinkTest, FavouritesPlayRegisteredSounds) {
    const std::int32_t id = sink.assignPad(playback::makePadId(0, 0), &source, {}, 0);
    ASSERT_NE(id, 0);
    EXPECT_FALSE(sink.setFavourite(3, id));
    EXPECT_FALSE(sink.setFavourite(0, id + 1)) << "no such sound";
    EXPECT_TRUE(sink.setFavourite(0, 0)) << "0 unsets";
    EXPECT_FALSE(sink.apply(3, net::ControlState{})) << "favourite 1 is unset";
    EXPECT_TRUE(sink.setFavourite(0, id));
    EXPECT_EQ(sink.favourite(0), id);
    EXPECT_FALSE(sink.apply(4, net::ControlState{})) << "favourite 2 is unset";

    EXPECT_TRUE(sink.apply(3, net::ControlState{}));
    std::array<dsp::MixSource, 8> records{};
    ASSERT_EQ(board.render(480, records), 1u);
    EXPECT_TRUE(board.isPlaying(id));
    EXPECT_TRUE(sink.apply(3, net::ControlState{}));  // a second press stops it
    board.render(480, records);
    EXPECT_FALSE(board.isPlaying(id));

    EXPECT_TRUE(sink.updateSoundSettings(id, {0.5f, true, false}));
    EXPECT_EQ(board.settingsOf(id)->gain, 0.5f);
    EXPECT_TRUE(sink.play(id));
    EXPECT_TRUE(sink.stopAll());
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(sink.play(id)) << i;
    EXPECT_FALSE(sink.apply(3, net::ControlState{})) << "the soundboard's queue is full";
    EXPECT_FALSE(sink.stopAll());
}

TEST_F(SinkTest, WithoutACableTheMainLoopServesTheQueues) {
    // Twenty slider edits between two turns of the main loop, none refused; the newest
    // one is what the chain holds afterwards.
    for (int i = 1; i <= 20; ++i) {
        dsp::VoiceParams edit;
        edit.gain = 0.05 * i;
        ASSERT_TRUE(sink.applyVoiceParams(edit)) << i;
    }
    sink.serviceQueues(false);
    EXPECT_EQ(sink.lastParams().gain, 1.0);
    EXPECT_EQ(roomInQueue(), 7) << "nothing left waiting";

    // Pad presses while nothing can be heard are dropped, not stored up for the cable;
    // registrations and settings still take effect.
    const std::int32_t id = sink.assignPad(playback::makePadId(0, 0), &source, {}, 0);
    ASSERT_NE(id, 0);
    for (int turn = 0; turn < 10; ++turn) {
        for (int press = 0; press < 7; ++press) {
            ASSERT_TRUE(sink.play(id)) << turn << " " << press;
        }
        sink.serviceQueues(false);
    }
    ASSERT_TRUE(sink.updateSoundSettings(id, {0.5f, true, false}));
    const std::int32_t second = sink.assignPad(playback::makePadId(0, 1), &source, {}, 0);
    EXPECT_NE(second, 0) << "70 presses later a new pad is still taken";
    sink.serviceQueues(false);
    std::array<dsp::MixSource, 8> records{};
    EXPECT_EQ(board.render(480, records), 0u) << "no press sounds when the cable starts";
    EXPECT_EQ(board.settingsOf(id)->gain, 0.5f);
    EXPECT_TRUE(sink.play(second));
    EXPECT_EQ(board.render(480, records), 1u) << "with a cable, presses play";
}

}  // namespace
}  // namespace vellantro::audio
