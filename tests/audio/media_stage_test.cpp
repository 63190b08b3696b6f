// Media stage over a real pipeline, voice chain and soundboard: period rules, the input
// peak, the pump's batches, refused chain blocks and the real-time contract of read.
#include "audio/media_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::audio {
namespace {

// A sound of constant level and fixed length.
class LevelSound : public playback::SoundSource {
  public:
    LevelSound(float level, std::uint64_t frames) : level_(level), frames_(frames) {}
    // Returns fewer samples than asked once the sound ends and leaves the rest of the span
    // untouched: with 48000 frames, a read of 480 at position 47900 fills 100.
    std::size_t read(std::uint64_t position, std::span<float> out) override {
        // The comparison comes first because the subtraction is unsigned: a position past the end
        // would otherwise wrap to a huge remainder.
        const std::uint64_t left = position < frames_ ? frames_ - position : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
        std::fill_n(out.begin(), n, level_);
        return n;
    }
    bool finished(std::uint64_t position) override { return position >= frames_; }

  private:
    float level_;
    std::uint64_t frames_;
};

// A microphone stand-in with a fixed block and a switchable start.
class FakeCapture : public device::VoiceInput {
  public:
    // Assigns and returns in one step, so a refused start also leaves the microphone marked as not
    // running.
    bool start() override { return running = canStart; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    std::uint64_t read(std::span<float> out) override {
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The loudest sample is the single negative one, so a peak of 0.5 can be reported only
            // if magnitudes are compared; a plain maximum would give 0.25. The block must be at
            // least 8 samples long to contain it.
            out[i] = i == 7 ? -0.5f : 0.25f;
        }
        return out.size();
    }
    bool canStart = true;
    bool running = false;
};

dsp::VoiceParams openGate(bool effects) {
    dsp::VoiceParams p;
    p.gateThresholdDb = -90.0;
    p.effectsOn = effects ? 1 : 0;
    return p;
}

class MediaStageTest : public ::testing::Test {
  protected:
    // The order matters: a pipeline refuses reset with NotConfigured until configure has
    // succeeded.
    void SetUp() override {
        ASSERT_EQ(pipeline.configure(ReceivePipelineConfig{}), PipelineStatus::Ok);
        ASSERT_EQ(pipeline.reset(), PipelineStatus::Ok);
        chain.configure(openGate(false));
    }

    // Writes the next `frames` samples of a continuous tone into the ring.
    void writeTone(std::size_t frames, double hz, double level) {
        std::vector<std::int16_t> pcm(frames);
        for (std::size_t i = 0; i < frames; ++i, ++toneIndex) {
            pcm[i] = static_cast<std::int16_t>(std::lround(
                level * 32767.0 *
                std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(toneIndex) / 48000.0)));
        }
        ASSERT_EQ(ring.write(pcm.data(), pcm.size()), frames);
    }

    // Carried over between writeTone calls so the phase continues across blocks; restarting at 0
    // each time could put a step at a block boundary.
    std::uint64_t toneIndex = 0;
    net::AudioRing ring{net::AudioRing::kHostCapacityFrames};
    ReceivePipeline pipeline;
    dsp::VoiceChain chain;
    playback::Soundboard soundboard;
    // Must stay below the four members it is built from, since members are initialised in
    // declaration order and destroyed in reverse.
    MediaStage phone{ring, pipeline, chain, soundboard};
};

TEST_F(MediaStageTest, RefusesStoppedStageAndOversizedPeriods) {
    // One sample more than the largest period the stage accepts, 4096. The value 9.0 lies outside
    // the normal sample range, so a write by a refused read would show.
    std::vector<float> out(4097, 9.0f);
    EXPECT_EQ(phone.read(std::span<float>(out).first(480)), 0u) << "stopped";
    ASSERT_TRUE(phone.start());
    EXPECT_EQ(phone.read(out), 0u) << "4097 samples";
    EXPECT_EQ(phone.read({}), 0u);
    EXPECT_EQ(out, std::vector<float>(4097, 9.0f)) << "refusals write nothing";
    EXPECT_EQ(phone.read(std::span<float>(out).first(4096)), 4096u);
}

TEST_F(MediaStageTest, EmptyPipelineCarriesOnlyTheSounds) {
    LevelSound sound(0.25f, 48000);
    playback::SoundSettings settings;
    settings.ducks = false;
    const std::int32_t id = soundboard.addSound(playback::makePadId(0, 0), &sound, settings, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(phone.start());
    std::vector<float> out(480, 9.0f);
    ASSERT_EQ(phone.read(out), 480u);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f)) << "silence in, silence out";
    EXPECT_EQ(phone.inputPeak(), 0.0f);
    ASSERT_TRUE(soundboard.play(id));
    float loudest = 0.0f;
    // Ten periods are 4800 samples, a tenth of the sound's length, so it cannot run out while the
    // loudest sample is sought.
    for (int period = 0; period < 10; ++period) {
        ASSERT_EQ(phone.read(out), 480u);
        for (float s : out) {
            loudest = std::max(loudest, std::fabs(s));
        }
    }
    EXPECT_NEAR(loudest, 0.25f, 0.02f) << "the sound reaches the output";
    EXPECT_EQ(phone.inputPeak(), 0.0f) << "sounds are not voice input";
}

TEST_F(MediaStageTest, PcmConversion) {
    EXPECT_EQ(MediaStage::pcmToFloat(-32768), -1.0f);
    // The scale is 1/32768 on both sides of zero, so only the negative end reaches full scale:
    // 32767 / 32768 = 0.999969482421875, which a float holds exactly.
    EXPECT_EQ(MediaStage::pcmToFloat(32767), 0.999969482421875f);
    EXPECT_EQ(MediaStage::pcmToFloat(0), 0.0f);
}

TEST_F(MediaStageTest, PcStageTakesTheMicrophoneAndReportsItsPeak) {
    FakeCapture mic;
    MediaStage pc(ring, pipeline, chain, soundboard, &mic);
    mic.canStart = false;
    EXPECT_FALSE(pc.start());
    EXPECT_FALSE(pc.isRunning());
    mic.canStart = true;
    ASSERT_TRUE(pc.start());
    EXPECT_TRUE(mic.running);
    std::vector<float> out(480);
    ASSERT_EQ(pc.read(out), 480u);
    EXPECT_EQ(pc.inputPeak(), 0.5f);
    pc.stop();
    EXPECT_FALSE(mic.running);
    EXPECT_EQ(pc.inputPeak(), 0.0f);
}

TEST_F(MediaStageTest, RefusedChainBlockGivesASilentFullPeriod) {
    // Never configured, so it refuses the block. Unlike a stopped stage or an oversized period,
    // which return 0, this still counts as a full period and overwrites the 9.0 fill with zeros.
    dsp::VoiceChain unconfigured;
    FakeCapture mic;
    MediaStage pc(ring, pipeline, unconfigured, soundboard, &mic);
    ASSERT_TRUE(pc.start());
    std::vector<float> out(480, 9.0f);
    EXPECT_EQ(pc.read(out), 480u);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));
}

TEST_F(MediaStageTest, PumpMovesEverythingInBatches) {
    struct Row {
        std::size_t waiting;
    };
    // Against blocks of 4096 these rows are two blocks and a remainder of 1808, exactly two
    // blocks, nothing, and one sample short of a block.
    for (const Row row : {Row{10000}, Row{8192}, Row{0}, Row{4095}}) {
        writeTone(row.waiting, 440.0, 0.1);
        EXPECT_EQ(phone.pump(), row.waiting);
        EXPECT_EQ(ring.readable(), 0u);
        // Empties the pipeline between rows: 10000 and 8192 frames together exceed the 11520 its
        // jitter buffer holds by default.
        ASSERT_EQ(pipeline.reset(), PipelineStatus::Ok);
    }
}

TEST_F(MediaStageTest, ToneFromTheRingComesOutOfThePhoneStage) {
    writeTone(1440, 1000.0, 0.5);  // the pipeline's 30 ms target
    ASSERT_TRUE(phone.start());
    std::vector<float> heard;
    std::vector<float> out(480);
    for (int period = 0; period < 100; ++period) {
        writeTone(480, 1000.0, 0.5);
        phone.pump();
        ASSERT_EQ(phone.read(out), 480u);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    EXPECT_NEAR(phone.inputPeak(), 0.5f, 0.02f);
    // The fill controller may bend the ratio by up to 2 %, so the tone is measured in
    // 20 ms windows over the second half, where the buffer has settled.
    double sum = 0.0;
    int windows = 0;
    // Of the 48000 samples heard, the second half gives 25 windows. Each spans 20 whole cycles of
    // 1000 Hz, so an undisturbed tone correlates without leakage from a partial cycle.
    for (std::size_t from = heard.size() / 2; from + 960 <= heard.size(); from += 960) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < 960; ++i) {
            const double w = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0;
            re += heard[from + i] * std::cos(w);
            im += heard[from + i] * std::sin(w);
        }
        // Combining both parts makes the result independent of the phase at which the window
        // starts. A sine of amplitude 0.5 correlates to 0.5 * 960 / 2 = 240, and 2 * 240 / 960
        // gives 0.5 back.
        sum += 2.0 * std::sqrt(re * re + im * im) / 960.0;
        ++windows;
    }
    const double amplitude = sum / windows;
    EXPECT_NEAR(amplitude, 0.5, 0.05);
}

TEST_F(MediaStageTest, ReadIsRealtimeSafeWithEffectsShifterAndSounds) {
    dsp::VoiceParams params = openGate(true);
    params.pitchSemitones = 4.0;
    chain.configure(params);
    // The soundboard is handed raw pointers, so each sound is allocated on its own: growing the
    // vector moves the owners, not the sounds.
    std::vector<std::unique_ptr<LevelSound>> sounds;
    for (unsigned pad = 0; pad < 8; ++pad) {
        // The 41 reads below ask for 19680 samples, far less than this length, so all eight voices
        // are still active at the final check.
        sounds.push_back(std::make_unique<LevelSound>(0.05f, 480000));
        const std::int32_t id =
            soundboard.addSound(playback::makePadId(0, pad), sounds.back().get(), {}, 0);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(soundboard.play(id));
    }
    writeTone(24000, 300.0, 0.3);
    phone.pump();
    ASSERT_TRUE(phone.start());
    std::vector<float> out(480);
    phone.read(out);  // first touches happen outside the probe
    // No pump runs in here, so the probe covers read alone. The reads ask for more than the 11520
    // frames the jitter buffer can hold, so they also go through the buffer running dry.
    const testing::RealtimeReport report = testing::runRealtimeProbe([&] {
        for (int i = 0; i < 40; ++i) {
            phone.read(out);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
    EXPECT_EQ(soundboard.stats().activeVoices, 8u);
}

}  // namespace
}  // namespace vellantro::audio
