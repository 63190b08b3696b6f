// The live shifter: engagement timeline, withdrawal, reset, invalid input, real-time use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/pitch_shifter.h"
#include "signal_measure.h"
#include "support/realtime_probe.h"

namespace vellantro::dsp {
namespace {

using namespace vellantro::dsp::measure;
using State = PitchShifter::State;

constexpr std::size_t kPeriod = 480;
constexpr std::int64_t kLatency = 3840;

std::vector<double> sineDouble(double hz, std::size_t count, double amplitude = 0.5) {
    std::vector<double> v(count);
    for (std::size_t n = 0; n < count; ++n) {
        v[n] = amplitude * std::sin(kTwoPi * hz * static_cast<double>(n) / kSampleRate);
    }
    return v;
}

struct Shifter {
    Shifter() { EXPECT_EQ(shifter.configure(3072, 768, true), PitchShifter::kReady); }
    // Processes period `index` of `input` into the same period of `output`.
    void period(const std::vector<double>& input, std::vector<double>& output, std::size_t index) {
        shifter.process(std::span(input).subspan(index * kPeriod, kPeriod),
                        std::span(output).subspan(index * kPeriod, kPeriod));
    }
    PitchShifter shifter;
};

bool equalsFloatRounded(const std::vector<double>& in, const std::vector<double>& out,
                        std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) {
        if (out[n] != static_cast<double>(static_cast<float>(in[n]))) {
            return false;
        }
    }
    return true;
}

TEST(PitchShifter, NoShiftNeverRunsTheEngineAndPassesTheInputExactly) {
    Shifter s;
    s.shifter.setShift(0.0, 0.0);
    const std::vector<double> in = sineDouble(440.0, 40 * kPeriod, 0.3);
    std::vector<double> out(in.size());
    for (std::size_t p = 0; p < 40; ++p) {
        s.period(in, out, p);
        ASSERT_EQ(s.shifter.state(), State::Off);
        ASSERT_EQ(s.shifter.latency(), 0);
    }
    EXPECT_EQ(out, in);
}

TEST(PitchShifter, OctaveUpWarmsUpCrossfadesThenShiftsWithTheStatedLatency) {
    Shifter s;
    const std::vector<double> in = sineDouble(1000.0, 60 * kPeriod);
    std::vector<double> out(in.size());
    s.shifter.setShift(12.0, 0.0);
    // 3840 samples of warm-up are exactly 8 periods: only the dry signal is heard.
    for (std::size_t p = 0; p < 8; ++p) {
        s.period(in, out, p);
        ASSERT_EQ(s.shifter.latency(), kLatency) << "from the block the request is seen";
        ASSERT_EQ(s.shifter.state(), p < 7 ? State::WarmingUp : State::FadingIn) << p;
    }
    EXPECT_TRUE(equalsFloatRounded(in, out, 0, 8 * kPeriod));
    // 960 samples of crossfade: two periods, then the shifted voice alone.
    s.period(in, out, 8);
    EXPECT_EQ(s.shifter.state(), State::FadingIn);
    s.period(in, out, 9);
    EXPECT_EQ(s.shifter.state(), State::Active);
    EXPECT_FALSE(equalsFloatRounded(in, out, 8 * kPeriod, 8 * kPeriod + 4));
    for (std::size_t p = 10; p < 60; ++p) {
        s.period(in, out, p);
    }
    EXPECT_EQ(s.shifter.state(), State::Active);
    EXPECT_NEAR(cents(zeroCrossingHz(out, 20 * kPeriod, out.size()), 2000.0), 0.0, 1.0);
    EXPECT_NEAR(rms(out, 20 * kPeriod, out.size()), rms(in, 20 * kPeriod, in.size()), 0.05);
}

TEST(PitchShifter, ShiftedOutputIsTheInputOneLatencyLate) {
    // A burst after silence: its shifted echo starts 3840 samples after the burst.
    Shifter s;
    std::vector<double> in(40 * kPeriod, 0.0);
    const std::vector<double> tone = sineDouble(500.0, 6 * kPeriod);
    std::copy(tone.begin(), tone.end(), in.begin() + 16 * kPeriod);
    std::vector<double> out(in.size());
    s.shifter.setShift(12.0, 0.0);
    for (std::size_t p = 0; p < 40; ++p) {
        s.period(in, out, p);
    }
    const std::size_t onset = 16 * kPeriod + kLatency;
    EXPECT_LT(rms(out, onset - 1200, onset - 200), 0.01);
    EXPECT_GT(rms(out, onset + 1000, onset + 2000), 0.2);
}

TEST(PitchShifter, WithdrawnWhileActiveFadesBackToTheDryInput) {
    Shifter s;
    const std::vector<double> in = sineDouble(300.0, 40 * kPeriod);
    std::vector<double> out(in.size());
    s.shifter.setShift(5.0, 0.0);
    for (std::size_t p = 0; p < 20; ++p) {
        s.period(in, out, p);
    }
    ASSERT_EQ(s.shifter.state(), State::Active);
    s.shifter.setShift(0.0, 0.0);
    s.period(in, out, 20);
    EXPECT_EQ(s.shifter.state(), State::FadingOut);
    EXPECT_EQ(s.shifter.latency(), kLatency);
    s.period(in, out, 21);
    EXPECT_EQ(s.shifter.state(), State::Off);
    EXPECT_EQ(s.shifter.latency(), 0);
    for (std::size_t p = 22; p < 40; ++p) {
        s.period(in, out, p);
    }
    EXPECT_TRUE(std::equal(in.begin() + 22 * kPeriod, in.end(), out.begin() + 22 * kPeriod));
}

TEST(PitchShifter, WithdrawnDuringWarmUpNeverLetsShiftedSignalOut) {
    Shifter s;
    const std::vector<double> in = sineDouble(300.0, 20 * kPeriod);
    std::vector<double> out(in.size());
    s.shifter.setShift(7.0, 3.0);
    for (std::size_t p = 0; p < 5; ++p) {
        s.period(in, out, p);
    }
    ASSERT_EQ(s.shifter.state(), State::WarmingUp);
    s.shifter.setShift(0.0, 0.0);
    for (std::size_t p = 5; p < 20; ++p) {
        s.period(in, out, p);
        ASSERT_EQ(s.shifter.state(), State::Off);
        ASSERT_EQ(s.shifter.latency(), 0);
    }
    EXPECT_TRUE(equalsFloatRounded(in, out, 0, 5 * kPeriod));
    EXPECT_TRUE(std::equal(in.begin() + 5 * kPeriod, in.end(), out.begin() + 5 * kPeriod));
}

TEST(PitchShifter, ResetWhileShiftedRestartsWithAFreshWarmUp) {
    Shifter s;
    const std::vector<double> in = sineDouble(300.0, 40 * kPeriod);
    std::vector<double> out(in.size());
    s.shifter.setShift(-12.0, 0.0);
    for (std::size_t p = 0; p < 12; ++p) {
        s.period(in, out, p);
    }
    ASSERT_EQ(s.shifter.state(), State::Active);
    s.shifter.reset();
    EXPECT_EQ(s.shifter.state(), State::Off);
    EXPECT_EQ(s.shifter.latency(), 0);
    for (std::size_t p = 12; p < 20; ++p) {
        s.period(in, out, p);
        ASSERT_EQ(s.shifter.state(), p < 19 ? State::WarmingUp : State::FadingIn) << p;
        ASSERT_EQ(s.shifter.latency(), kLatency);
    }
    EXPECT_TRUE(equalsFloatRounded(in, out, 12 * kPeriod, 20 * kPeriod));
}

TEST(PitchShifter, AnyBlockLengthUpTo4096ShiftsTheSameWay) {
    // Countdowns move by whole blocks and the engine is fed in chunks of at most one
    // interval, so odd and maximal block lengths reach the same steady shifted tone.
    for (std::size_t length : {1u, 333u, 4096u}) {
        PitchShifter shifter;
        ASSERT_EQ(shifter.configure(3072, 768, true), PitchShifter::kReady);
        shifter.setShift(12.0, 0.0);
        const std::vector<double> in = sineDouble(1000.0, 96000);
        std::vector<double> out(in.size(), 0.0);
        std::size_t at = 0;
        for (; at + length <= in.size(); at += length) {
            shifter.process(std::span(in).subspan(at, length), std::span(out).subspan(at, length));
        }
        EXPECT_EQ(shifter.state(), State::Active) << length;
        EXPECT_EQ(shifter.latency(), kLatency);
        EXPECT_NEAR(cents(zeroCrossingHz(out, 24000, at), 2000.0), 0.0, 1.0) << length;
    }
}

// Low voices are where a phase reference mixed across two bands, or a peak whose
// neighbouring bands read from other offsets, shows as tens of cents.
TEST(PitchShifter, SteadySinesStayInTuneAndLevelAcrossTheVoiceRange) {
    const double tones[] = {80.0, 100.0, 150.0, 220.0, 440.0, 1000.0, 4000.0};
    const double shifts[] = {-12.0, -7.0, -3.0, 3.0, 7.0, 12.0};
    constexpr std::size_t kLength = 120000;
    constexpr std::size_t kFrom = 24000;  // past latency, warm-up and crossfade
    for (double hz : tones) {
        const std::vector<double> in = sineDouble(hz, kLength);
        for (double shift : shifts) {
            Shifter s;
            s.shifter.setShift(shift, 0.0);
            std::vector<double> out(in.size());
            for (std::size_t p = 0; p < kLength / kPeriod; ++p) {
                s.period(in, out, p);
            }
            const double target = hz * std::exp2(shift / 12.0);
            EXPECT_NEAR(cents(zeroCrossingHz(out, kFrom, kLength), target), 0.0, 3.0)
                << hz << " Hz " << shift;
            const double levelDb =
                20.0 * std::log10(rms(out, kFrom, kLength) / rms(in, kFrom, kLength));
            EXPECT_NEAR(levelDb, 0.0, 0.5) << hz << " Hz " << shift;
            EXPECT_NEAR(toneAmplitude(out, kFrom, kLength, target), 0.5, 0.03)
                << hz << " Hz " << shift;
        }
    }
}

TEST(PitchShifter, InvalidConfigurationsPassTheVoiceThrough) {
    const std::pair<std::size_t, std::size_t> table[] = {
        {400, 100}, {3072, 2000}, {3072, 0}, {20000, 768}};
    for (auto [block, interval] : table) {
        PitchShifter shifter;
        EXPECT_EQ(shifter.configure(block, interval, true), PitchShifter::kInvalidConfiguration)
            << block << "/" << interval;
        shifter.setShift(12.0, 12.0);
        const std::vector<double> in = sineDouble(300.0, kPeriod);
        std::vector<double> out(kPeriod);
        shifter.process(in, out);
        EXPECT_EQ(out, in);
        EXPECT_EQ(shifter.latency(), 0);
    }
    PitchShifter unconfigured;
    const std::vector<double> in = sineDouble(300.0, kPeriod);
    std::vector<double> out(kPeriod);
    unconfigured.process(in, out);
    EXPECT_EQ(out, in);
    EXPECT_EQ(unconfigured.status(), PitchShifter::kNotConfigured);
}

TEST(PitchShifter, MismatchedOrOversizedBlocksComeOutSilent) {
    Shifter s;
    std::vector<double> in(PitchShifter::kMaxBlockSamples + 1, 0.5);
    std::vector<double> out(in.size(), 1.0);
    s.shifter.process(in, out);
    EXPECT_EQ(out, std::vector<double>(out.size(), 0.0));
    std::vector<double> shorter(kPeriod - 1, 1.0);
    s.shifter.process(std::span(in).first(kPeriod), shorter);
    EXPECT_EQ(shorter, std::vector<double>(shorter.size(), 0.0));
}

TEST(PitchShifter, NonFiniteValuesAreTreatedAsZeroOrClamped) {
    Shifter s;
    s.shifter.setShift(std::numeric_limits<double>::quiet_NaN(), 0.0);
    std::vector<double> in = sineDouble(300.0, kPeriod);
    std::vector<double> out(kPeriod);
    s.shifter.process(in, out);
    EXPECT_EQ(s.shifter.state(), State::Off) << "a NaN pitch is 0 semitones";
    EXPECT_EQ(out, in);

    s.shifter.setShift(40.0, -std::numeric_limits<double>::infinity());
    in[3] = std::numeric_limits<double>::quiet_NaN();
    in[4] = 100.0;
    for (int p = 0; p < 12; ++p) {
        s.shifter.process(in, out);
    }
    EXPECT_EQ(s.shifter.state(), State::Active);
    for (double v : out) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 4.0);
    }
}

TEST(PitchShifter, EngagedProcessingAllocatesNothingAndMakesNoSystemCall) {
    Shifter s;
    const std::vector<double> in = sineDouble(220.0, 50 * kPeriod);
    std::vector<double> out(in.size());
    const vellantro::testing::RealtimeReport report = vellantro::testing::runRealtimeProbe([&] {
        s.shifter.setShift(12.0, 3.0);
        for (std::size_t p = 0; p < 30; ++p) {
            s.period(in, out, p);
        }
        s.shifter.reset();
        s.shifter.setShift(-5.0, 0.0);
        for (std::size_t p = 30; p < 42; ++p) {
            s.period(in, out, p);
        }
        // One maximal block while fading out: the engine runs six chunks.
        s.shifter.setShift(0.0, 0.0);
        s.shifter.process(std::span(in).first(4096), std::span(out).first(4096));
        for (std::size_t p = 42; p < 50; ++p) {
            s.period(in, out, p);
        }
    });
    EXPECT_EQ(s.shifter.state(), State::Off);
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::dsp
