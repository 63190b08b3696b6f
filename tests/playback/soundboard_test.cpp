// Soundboard: registry rules, toggle play, steal order, fade tails, loops, gain ramps,
// the queue limit, stopAll, underruns, and an imported sound played through render.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "playback/sound_library.h"
#include "playback/soundboard.h"
#include "sound_test_files.h"
#include "support/realtime_probe.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

// A sound held in memory; `deliver` limits each read to model a source that falls behind.
class BufferSource : public SoundSource {
  public:
    explicit BufferSource(std::vector<float> samples) : samples_(std::move(samples)) {}
    // Returns how many samples were copied: 0 at or past the end, otherwise the smallest of the
    // space in `out`, the samples left and `deliver`. A short count therefore doesn't by itself
    // mean the end; `finished` tells the two cases apart.
    std::size_t read(std::uint64_t position, std::span<float> out) override {
        if (position >= samples_.size())
            return 0;
        // The check above keeps this unsigned subtraction from wrapping when the position lies
        // past the end.
        std::size_t count = std::min<std::size_t>(out.size(), samples_.size() - position);
        count = std::min(count, deliver);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position), count, out.begin());
        return count;
    }
    // Looks at the position alone and ignores `deliver`, so a throttled read in mid-sound is an
    // underrun and not an end. An empty sound is finished at position 0.
    bool finished(std::uint64_t position) override { return position >= samples_.size(); }
    float loudnessGain() override { return loudness; }
    // The complement of zero is the largest size_t, so reads are unlimited until a test lowers it.
    // Tests change it after addSound, which works because the board reads through the pointer it
    // was given.
    std::size_t deliver = ~std::size_t{0};
    float loudness = 1.0f;

  private:
    std::vector<float> samples_;
};

// What the studio's adapter does over a library sound.
class LibrarySource : public SoundSource {
  public:
    // Keeps a reference and no copy, so the library sound must outlive this adapter.
    explicit LibrarySource(LibrarySound& sound) : sound_(sound) {}
    std::size_t read(std::uint64_t position, std::span<float> out) override {
        return sound_.read(position, out);
    }
    // A stream error counts as the end even before length48k(), so a sound that can't deliver more
    // samples ends instead of being waited for.
    bool finished(std::uint64_t position) override {
        return sound_.hasStreamError() || position >= sound_.length48k();
    }

  private:
    LibrarySound& sound_;
};

std::vector<float> constant(std::size_t n, float v) {
    return std::vector<float>(n, v);
}

// GoogleTest builds a new fixture object for each test, so ids, voices, queue and statistics start
// fresh.
class SoundboardTest : public ::testing::Test {
  protected:
    // Renders one period; returns the records.
    std::vector<dsp::MixSource> render(std::size_t n) {
        // Passes the full array of eight records; InvalidPeriodsGiveNoRecords shows that a span of
        // seven gets nothing. Commands queued by play, stopAll and the registry calls take effect
        // on the voices in this call.
        const std::size_t count = board.render(n, records);
        return {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(count)};
    }
    // Uses bank 0 and passes id 0, which lets the board choose the id. A result of 0 means the
    // sound was refused.
    std::int32_t add(unsigned pad, SoundSource& source, SoundSettings settings = {}) {
        return board.addSound(makePadId(0, pad), &source, settings, 0);
    }

    Soundboard board;
    std::array<dsp::MixSource, 8> records{};
};

TEST_F(SoundboardTest, RegistryRules) {
    BufferSource a(constant(10, 0.1f));
    EXPECT_EQ(board.addSound(makePadId(0, 0), &a, {}, 0), 1);
    EXPECT_EQ(board.addSound(makePadId(0, 1), &a, {}, 0), 2);
    // An explicit id moves the automatic numbering on: after 10 the next chosen id is 11, and the
    // gap from 3 to 9 is not filled.
    EXPECT_EQ(board.addSound(makePadId(1, 0), &a, {}, 10), 10);
    EXPECT_EQ(board.addSound(makePadId(1, 1), &a, {}, 0), 11);
    // Each of the next six calls breaks one rule and is otherwise valid, so the 0 can be traced to
    // that one argument. Pad 0 of bank 2 can be reused in the last three because a refusal doesn't
    // occupy the pad.
    EXPECT_EQ(board.addSound(makePadId(0, 0), &a, {}, 0), 0) << "occupied pad";
    EXPECT_EQ(board.addSound(makePadId(4, 0), &a, {}, 0), 0) << "bank 4";
    EXPECT_EQ(board.addSound(makePadId(0, 8), &a, {}, 0), 0) << "pad 8";
    EXPECT_EQ(board.addSound(makePadId(2, 0), &a, {}, -1), 0) << "id -1";
    EXPECT_EQ(board.addSound(makePadId(2, 0), &a, {}, 10), 0) << "id in use";
    EXPECT_EQ(board.addSound(makePadId(2, 0), nullptr, {}, 0), 0) << "no source";
    EXPECT_EQ(board.padOf(10), makePadId(1, 0));
    EXPECT_EQ(board.padOf(0), std::nullopt);
    EXPECT_FALSE(board.updateSettings(99, {}));
    EXPECT_FALSE(board.play(0));
    EXPECT_FALSE(board.isPlaying(0));

    // Finite gains are clamped to 0..1, but NaN and infinity are stored as 0. Infinity must not
    // become 1 as 1.7 does, so a plain clamp would fail here.
    const std::pair<float, float> gains[] = {
        {1.7f, 1.0f}, {-0.1f, 0.0f}, {NAN, 0.0f}, {INFINITY, 0.0f}, {0.25f, 0.25f}};
    for (const auto& [given, stored] : gains) {
        ASSERT_TRUE(board.updateSettings(1, {given, true, false}));
        EXPECT_EQ(board.settingsOf(1)->gain, stored) << given;
    }
    EXPECT_TRUE(board.settingsOf(1)->loop);
    // Bank 3 and pad 7 are the highest accepted, next to the refused 4 and 8 above. Getting id 12
    // right after 11 shows that the refusals used up no ids, and the gain of 2 shows that addSound
    // clamps too.
    EXPECT_EQ(board.addSound(makePadId(3, 7), &a, {2.0f, false, true}, 0), 12);
    EXPECT_EQ(board.settingsOf(12)->gain, 1.0f);
}

TEST_F(SoundboardTest, PlayTogglesWithAFadeAndRestartsFromTheStart) {
    // Each frame has its own value, from 0.5 up in steps of 0.00001, so a sample reveals the
    // position it was read from. Starting well above zero also tells sound from silence.
    std::vector<float> ramp(10000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.5f + static_cast<float>(i) * 1e-5f;
    BufferSource source(ramp);
    const std::int32_t id = add(0, source);
    ASSERT_TRUE(board.play(id));
    auto out = render(480);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frameCount, 480u);
    EXPECT_EQ(out[0].slot, 0u);
    EXPECT_TRUE(out[0].ducks);
    EXPECT_EQ(out[0].samples[0], ramp[0]);
    EXPECT_TRUE(board.isPlaying(id));

    ASSERT_TRUE(board.play(id));  // stops it
    out = render(480);
    ASSERT_EQ(out.size(), 1u);
    // The fade scales the last sample played and reads nothing further from the source. Here
    // ramp[479] is 0.50479, so the tail starts at 0.50479 * 95 / 96, about 0.4995, and reaches 0
    // at index 95.
    const float last = ramp[479];
    for (std::size_t i = 0; i < 96; ++i)
        EXPECT_FLOAT_EQ(out[0].samples[i], last * static_cast<float>(95 - i) / 96.0f) << i;
    EXPECT_EQ(out[0].samples[200], 0.0f);
    // The voice no longer counts as playing after this period, although its tail still produced a
    // record in it.
    EXPECT_FALSE(board.isPlaying(id));
    EXPECT_EQ(board.stats().activeVoices, 0u);

    ASSERT_TRUE(board.play(id));  // starts again from frame 0
    out = render(480);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].samples[0], ramp[0]);
}

// The end falls inside the period: indices 0 to 99 are the sound and 100 to 195 the fade. Index
// 150 is fade step 50, so it holds 0.5 * (95 - 50) / 96 = 0.234375.
TEST_F(SoundboardTest, NaturalEndFadesOverNinetySixSamples) {
    BufferSource source(constant(100, 0.5f));
    ASSERT_TRUE(board.play(add(0, source)));
    const auto out = render(480);
    ASSERT_EQ(out.size(), 1u);
    const float* s = out[0].samples;
    EXPECT_EQ(s[99], 0.5f);
    EXPECT_FLOAT_EQ(s[100], 0.5f * 95.0f / 96.0f);
    EXPECT_FLOAT_EQ(s[150], 0.5f * 45.0f / 96.0f);
    EXPECT_EQ(s[195], 0.0f);
    EXPECT_EQ(s[479], 0.0f);
    EXPECT_EQ(board.stats().activeVoices, 0u);
}

TEST_F(SoundboardTest, LoopRestartsWithoutAGap) {
    // Values start at 0.001 and not at 0, so silence inserted at the loop point can't pass for a
    // real sample. The exact comparison below also rules out a fade or crossfade there.
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.001f * static_cast<float>(i + 1);
    BufferSource source(ramp);
    ASSERT_TRUE(board.play(add(0, source, {1.0f, true, false})));
    for (std::size_t period = 0; period < 5; ++period) {
        const auto out = render(500);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_FALSE(out[0].ducks);
        for (std::size_t i = 0; i < 500; ++i)
            ASSERT_EQ(out[0].samples[i], ramp[(period * 500 + i) % 1000]) << period << " " << i;
    }
}

// The one-frame sound has to wrap again and again within one period to fill 480 samples. The empty
// one is still finished after going back to frame 0, so the render must end it instead of looping
// forever; it still yields a silent record in that period.
TEST_F(SoundboardTest, OneFrameLoopRepeatsAndAnEmptyLoopEnds) {
    BufferSource one({0.5f});
    BufferSource empty({});
    ASSERT_TRUE(board.play(add(0, one, {1.0f, true, true})));
    ASSERT_TRUE(board.play(add(1, empty, {1.0f, true, true})));
    const auto out = render(480);
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_EQ(out[0].samples[i], 0.5f) << i;
    EXPECT_EQ(out[1].samples[0], 0.0f);
    EXPECT_EQ(board.stats().activeVoices, 1u) << "the empty loop ended at once";
}

TEST_F(SoundboardTest, GainChangeRampsOverNinetySixSamples) {
    BufferSource source(constant(48000, 1.0f));
    const std::int32_t id = add(0, source);
    ASSERT_TRUE(board.play(id));
    // Renders one period at gain 1 first, so that the change has a gain in use to ramp away from.
    render(480);
    ASSERT_TRUE(board.updateSettings(id, {0.0f, false, true}));
    const auto out = render(480);
    ASSERT_EQ(out.size(), 1u);
    // The first sample already takes one step: index 0 is 95/96 and index 94 is 1/96. A small
    // tolerance is allowed during the ramp, but from index 95 on the gain must be exactly the
    // target.
    for (std::size_t i = 0; i < 95; ++i)
        EXPECT_NEAR(out[0].samples[i], 1.0f - static_cast<float>(i + 1) / 96.0f, 1e-5f) << i;
    for (std::size_t i = 95; i < 480; ++i)
        ASSERT_EQ(out[0].samples[i], 0.0f) << i;
    EXPECT_TRUE(board.isPlaying(id)) << "a silent sound still plays";
}

// With the switch on, the output is 0.25 * 0.5 * 3 = 0.375, and with it off 0.25 * 0.5 = 0.125.
// The combined gain of 1.5 shows that the limit of 1 applies to the stored volume and not to the
// product.
TEST_F(SoundboardTest, LoudnessGainMultipliesTheVolumeWhileTheSwitchIsOn) {
    BufferSource source(constant(4800, 0.25f));
    source.loudness = 3.0f;
    const std::int32_t id = add(0, source, {0.5f, false, true, true});
    ASSERT_TRUE(board.play(id));
    EXPECT_FLOAT_EQ(render(480)[0].samples[0], 0.375f);  // from the first sample
    ASSERT_TRUE(board.updateSettings(id, {0.5f, false, true, false}));
    auto out = render(480);
    EXPECT_GT(out[0].samples[0], 0.125f);  // ramps, no step
    EXPECT_FLOAT_EQ(out[0].samples[479], 0.125f);
    ASSERT_TRUE(board.updateSettings(id, {0.5f, false, true, true}));
    out = render(480);
    EXPECT_FLOAT_EQ(out[0].samples[479], 0.375f);
    // A sound started with the switch off never sees its loudness gain.
    ASSERT_TRUE(board.play(id));
    // The play before this toggles the first sound off. This period uses up its fade tail, so that
    // record 0 of the next render belongs to the new sound.
    render(480);
    const std::int32_t off = add(1, source, {1.0f, false, true, false});
    ASSERT_TRUE(board.play(off));
    EXPECT_FLOAT_EQ(render(480)[0].samples[0], 0.25f);
}

TEST_F(SoundboardTest, NinthStartStealsTheOldestVoiceOfTheSameSoundElseTheOldest) {
    std::vector<std::unique_ptr<BufferSource>> sources;
    std::vector<std::int32_t> ids;
    for (unsigned i = 0; i < 8; ++i) {
        // Each source is allocated on its own because the board keeps its address, which must not
        // move when the vector grows.
        sources.push_back(std::make_unique<BufferSource>(constant(48000, 0.1f)));
        ids.push_back(add(i, *sources.back()));
    }
    // Pad 0 of bank 1 plays the same source as ids[3].
    const std::int32_t twin = board.addSound(makePadId(1, 0), sources[3].get(), {}, 0);
    BufferSource other(constant(48000, 0.2f));
    const std::int32_t stranger = board.addSound(makePadId(1, 1), &other, {}, 0);
    // The start order makes ids[0] the oldest voice and ids[3] a younger one. Stealing ids[3] for
    // the twin can then be explained only by the shared source, not by age.
    for (const std::int32_t id : ids)
        ASSERT_TRUE(board.play(id));
    render(480);
    EXPECT_EQ(board.stats().activeVoices, 8u);

    ASSERT_TRUE(board.play(twin));
    render(480);
    EXPECT_EQ(board.stats().steals, 1u);
    EXPECT_FALSE(board.isPlaying(ids[3])) << "the voice of the same sound is taken";
    EXPECT_TRUE(board.isPlaying(ids[0]));
    EXPECT_TRUE(board.isPlaying(twin));

    ASSERT_TRUE(board.play(stranger));
    render(480);
    EXPECT_EQ(board.stats().steals, 2u);
    EXPECT_FALSE(board.isPlaying(ids[0])) << "otherwise the oldest voice";
    EXPECT_TRUE(board.isPlaying(stranger));
    EXPECT_EQ(board.stats().activeVoices, 8u);
}

TEST_F(SoundboardTest, QueueHoldsSixtyThreeCommands) {
    BufferSource source(constant(10, 0.1f));
    const std::int32_t id = add(0, source);  // one command waits already
    // The add took one place, so 62 plays bring the queue to 63 commands and the next one is
    // refused.
    for (int i = 0; i < 62; ++i)
        ASSERT_TRUE(board.play(id)) << i;
    EXPECT_FALSE(board.play(id));
    EXPECT_FALSE(board.stopAll());
    // The registry may change only if its command fits in the queue; otherwise registry and render
    // side would disagree. So the gain stays 1, and the refused add leaves id 2 without a pad.
    EXPECT_FALSE(board.updateSettings(id, {0.5f, false, false}));
    EXPECT_EQ(board.settingsOf(id)->gain, 1.0f) << "a refused change leaves the registry alone";
    EXPECT_EQ(board.addSound(makePadId(0, 1), &source, {}, 0), 0);
    EXPECT_EQ(board.padOf(2), std::nullopt);
    render(0);  // an invalid period still drains the queue
    EXPECT_TRUE(board.stopAll());
}

TEST_F(SoundboardTest, StopAllCutsEveryVoiceAndTailsFinish) {
    BufferSource a(constant(48000, 0.3f));
    BufferSource b(constant(48000, -0.4f));
    ASSERT_TRUE(board.play(add(0, a)));
    ASSERT_TRUE(board.play(add(1, b)));
    render(480);
    EXPECT_EQ(board.stats().activeVoices, 2u);
    ASSERT_TRUE(board.stopAll());
    // A period of 96 samples is exactly one fade long: the tails reach 0 at index 95 and the next
    // render has no records. The opposite signs show that each tail follows its own voice's last
    // sample.
    const auto out = render(96);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].samples[0], 0.3f * 95.0f / 96.0f);
    EXPECT_FLOAT_EQ(out[1].samples[0], -0.4f * 95.0f / 96.0f);
    EXPECT_EQ(out[0].samples[95], 0.0f);
    EXPECT_EQ(board.stats().activeVoices, 0u);
    EXPECT_TRUE(render(480).empty());
}

TEST_F(SoundboardTest, RemoveFreesThePadAndIdAndCutsThePlayingVoice) {
    BufferSource a(constant(48000, 0.3f));
    BufferSource b(constant(48000, -0.2f));
    const std::int32_t id = add(2, a);
    ASSERT_TRUE(board.play(id));
    render(480);
    EXPECT_EQ(board.positionOf(id), 480u);
    ASSERT_TRUE(board.removeSound(id));
    EXPECT_FALSE(board.removeSound(id)) << "already gone";
    EXPECT_EQ(board.padOf(id), std::nullopt);
    EXPECT_EQ(board.settingsOf(id), std::nullopt);
    EXPECT_FALSE(board.play(id));
    // The pad and the id take a new sound at once, before the render side saw anything.
    EXPECT_EQ(board.addSound(makePadId(0, 2), &b, {}, id), id);
    auto out = render(96);
    ASSERT_EQ(out.size(), 1u) << "only the fade tail of the removed voice";
    EXPECT_FLOAT_EQ(out[0].samples[0], 0.3f * 95.0f / 96.0f);
    // The reused id must not inherit the old voice's state: it is not playing and its position is
    // back to 0, though the tail of the old sound was just rendered.
    EXPECT_FALSE(board.isPlaying(id));
    EXPECT_EQ(board.positionOf(id), 0u);
    ASSERT_TRUE(board.play(id));
    out = render(480);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].samples[0], -0.2f) << "the new sound plays from its start";
}

TEST_F(SoundboardTest, ShortReadCountsAnUnderrunAndResumesInPlace) {
    std::vector<float> ramp(2000);
    // Each sample equals its frame number plus one, so 300 is the last delivered frame and 301 the
    // next one due.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i + 1);
    BufferSource source(ramp);
    source.deliver = 300;
    ASSERT_TRUE(board.play(add(0, source)));
    auto out = render(480);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].samples[299], 300.0f);
    // The rest of the period is plain silence: the short read is not retried within the period,
    // and no fade is added. The position moves by the 300 frames delivered and not by 480, which
    // is why the next period begins with 301.
    EXPECT_EQ(out[0].samples[300], 0.0f);
    EXPECT_EQ(board.stats().underruns, 1u);
    source.deliver = ~std::size_t{0};
    out = render(480);
    EXPECT_EQ(out[0].samples[0], 301.0f) << "the sound is delayed, not cut";
}

TEST_F(SoundboardTest, InvalidPeriodsGiveNoRecords) {
    BufferSource source(constant(48000, 0.5f));
    ASSERT_TRUE(board.play(add(0, source)));
    // The largest period is 4096 frames, and the record span needs room for eight voices. Both
    // refused calls give no records, yet they still take commands from the queue.
    EXPECT_EQ(board.render(4097, records), 0u);
    EXPECT_EQ(board.render(480, std::span<dsp::MixSource>(records.data(), 7)), 0u);
    const auto out = render(4096);
    ASSERT_EQ(out.size(), 1u) << "the play queued before was applied";
    EXPECT_EQ(out[0].samples[4095], 0.5f);
}

TEST_F(SoundboardTest, RenderWithEightVoicesIsRealtimeSafe) {
    std::vector<std::unique_ptr<BufferSource>> sources;
    for (unsigned i = 0; i < 8; ++i) {
        sources.push_back(std::make_unique<BufferSource>(constant(3000, 0.1f)));
        ASSERT_TRUE(board.play(add(i, *sources.back(), {0.5f, i % 2 == 0, true})));
    }
    // Applies the queued adds and plays before the probe starts, so that it measures rendering
    // with the voices already running.
    render(480);
    const testing::RealtimeReport report = testing::runRealtimeProbe([&] {
        // Twenty periods are 9600 frames against sounds of 3000. The looping even pads wrap three
        // times, and the odd pads reach their end in the sixth period, so the probe covers loops,
        // ends and fades as well as steady playing.
        for (int period = 0; period < 20; ++period)
            board.render(480, records);
        board.stopAll();  // the producer side runs elsewhere; here it only fills the queue
        board.render(480, records);
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

TEST_F(SoundboardTest, PlaysAnImportedSound) {
    testing::TempDir dir;
    const auto path = dir.path() / "tone.wav";
    // The file is already at 48 kHz, so its 1000 frames match the positions the board counts in.
    testing::writeBytes(path, testing::wavFile({48000, 1, 16, 1, 1000}));
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult imported = library.import(path);
    ASSERT_EQ(imported.code, ImportCode::Ok);
    LibrarySource source(*imported.sound);
    ASSERT_TRUE(board.play(add(0, source)));
    std::vector<float> expected(480);
    for (std::uint64_t at = 0; at < 960; at += 480) {
        const auto out = render(480);
        ASSERT_EQ(out.size(), 1u);
        // Reads the same frames straight from the library sound, so the comparison shows that the
        // board passes them on unchanged.
        ASSERT_EQ(imported.sound->read(at, expected), 480u);
        for (std::size_t i = 0; i < 480; ++i)
            ASSERT_EQ(out[0].samples[i], expected[i]) << at + i;
    }
    const auto tail = render(480);  // 40 frames left, then the fade
    ASSERT_EQ(tail.size(), 1u);
    // The fade takes indices 40 to 135, so 140 lies just past it and must be silent.
    EXPECT_EQ(tail[0].samples[140], 0.0f);
    EXPECT_EQ(board.stats().activeVoices, 0u);
}

}  // namespace
}  // namespace vellantro::playback
