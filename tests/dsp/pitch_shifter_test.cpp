// The live shifter: engagement timeline, aligned toggles, withdrawal, reset, tuning,
// invalid input, real-time use.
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

// Silence long enough for the dry delay to grow to the latency (3840 held samples after
// a 96-sample quiet run), then `signal`.
std::vector<double> afterPause(const std::vector<double>& signal, std::size_t pause = 6000) {
    std::vector<double> v(pause, 0.0);
    v.insert(v.end(), signal.begin(), signal.end());
    return v;
}

// Output sample n is the dry input sample n - delay(n), wherever no shifted signal is mixed in.
bool isDelayedInput(const std::vector<double>& in, const std::vector<double>& out,
                    const std::vector<std::int32_t>& delays, std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) {
        if (out[n] != in[n - static_cast<std::size_t>(delays[n])]) {
            return false;
        }
    }
    return true;
}

struct Recorded {
    std::vector<double> out;
    std::vector<std::int32_t> delays;
    std::vector<State> states;  // at the end of each period
};

// Runs `in` period by period; `act(p)` is called before period p.
template <typename Act>
Recorded record(Shifter& s, const std::vector<double>& in, Act&& act) {
    Recorded r{std::vector<double>(in.size()), {}, {}};
    for (std::size_t p = 0; p < in.size() / kPeriod; ++p) {
        act(p);
        s.period(in, r.out, p);
        const auto d = s.shifter.sampleDelays();
        EXPECT_EQ(d.size(), kPeriod);
        r.delays.insert(r.delays.end(), d.begin(), d.end());
        EXPECT_EQ(s.shifter.latency(), r.delays.back());
        r.states.push_back(s.shifter.state());
    }
    return r;
}

TEST(PitchShifter, OctaveUpTakesTheDelayInAPauseThenCrossfadesAligned) {
    Shifter s;
    const std::vector<double> in = afterPause(sineDouble(1000.0, 60 * kPeriod));
    s.shifter.setShift(12.0, 0.0);
    const Recorded r = record(s, in, [](std::size_t) {});
    // The delay grows by one held sample per quiet sample, up to the latency; only then,
    // with the warm-up done, is the shifted voice faded in (two periods of crossfade).
    std::size_t firstFade = 0;
    while (r.states[firstFade] == State::WarmingUp) {
        ++firstFade;
    }
    EXPECT_EQ(r.states[firstFade], State::FadingIn);
    EXPECT_EQ(r.states[firstFade + 1], State::FadingIn);
    EXPECT_EQ(r.states[firstFade + 2], State::Active);
    EXPECT_LE((firstFade + 1) * kPeriod, 6000u) << "within the pause";
    for (std::size_t n = 1; n < r.delays.size(); ++n) {
        ASSERT_GE(r.delays[n], r.delays[n - 1]);
        ASSERT_LE(r.delays[n], r.delays[n - 1] + 1);
    }
    EXPECT_EQ(r.delays[(firstFade + 1) * kPeriod - 1], kLatency);
    EXPECT_EQ(r.delays.back(), kLatency);
    EXPECT_TRUE(isDelayedInput(in, r.out, r.delays, 0, (firstFade + 1) * kPeriod));
    EXPECT_NEAR(cents(zeroCrossingHz(r.out, 26 * kPeriod, r.out.size()), 2000.0), 0.0, 1.0);
    EXPECT_NEAR(rms(r.out, 26 * kPeriod, r.out.size()), rms(in, 26 * kPeriod, in.size()), 0.05);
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

// Words of a chirp with pauses between them. The delay may only move on the pause's
// samples, and must equal the latency whenever shifted signal is mixed in: then a toggle
// neither drops nor repeats any of the voice.
TEST(PitchShifter, TogglesNeitherDropNorRepeatTheVoice) {
    constexpr std::size_t kWord = 9600, kPause = 7200;
    std::vector<double> in;
    for (int w = 0; w < 12; ++w) {
        for (std::size_t n = 0; n < kWord; ++n) {
            const double t = static_cast<double>(n) / kSampleRate;
            in.push_back(0.4 * std::sin(kTwoPi * (150.0 + 400.0 * t) * t + w));
        }
        in.insert(in.end(), kPause, 0.0);
    }
    Shifter s;
    // On mid-word, off mid-word, on again during a pause, off again.
    const Recorded r = record(s, in, [&](std::size_t p) {
        const std::size_t at = p * kPeriod;
        if (at == 3000 / kPeriod * kPeriod) {
            s.shifter.setShift(5.0, 0.0);
        } else if (at == 62400) {
            s.shifter.setShift(0.0, 0.0);
        } else if (at == 5 * (kWord + kPause) - kPeriod * 4) {
            s.shifter.setShift(-7.0, 2.0);
        } else if (at == 312 * kPeriod) {
            s.shifter.setShift(0.0, 0.0);
        }
    });
    auto inPause = [&](std::size_t k) { return k % (kWord + kPause) >= kWord; };
    bool sawShift = false;
    for (std::size_t n = 1; n < r.delays.size(); ++n) {
        const std::int32_t d = r.delays[n];
        ASSERT_GE(d, 0);
        ASSERT_LE(d, kLatency);
        ASSERT_LE(std::abs(d - r.delays[n - 1]), 1) << n;
        if (d != r.delays[n - 1]) {
            // A held sample repeats the previous output's source, a dropped one skips the
            // sample that was due: either way a sample of the pause.
            const std::size_t source = n - static_cast<std::size_t>(std::max(d, r.delays[n - 1]));
            ASSERT_TRUE(inPause(source)) << n;
        }
        // Shifted signal is mixed in during the periods that start faded in or fading.
        const State before = n >= kPeriod ? r.states[n / kPeriod - 1] : State::Off;
        const bool mixed =
            before == State::FadingIn || before == State::Active || before == State::FadingOut;
        if (mixed) {
            sawShift = true;
            ASSERT_EQ(d, kLatency) << "shifted signal mixed with a misaligned dry voice at " << n;
        } else {
            ASSERT_EQ(r.out[n], in[n - static_cast<std::size_t>(d)]) << n;
        }
    }
    EXPECT_TRUE(sawShift);
    EXPECT_EQ(r.states.back(), State::Off);
    EXPECT_EQ(r.delays.back(), 0) << "the delay is given back in the pauses";
}

TEST(PitchShifter, LatencyReturnsWithinASecondOfSilenceAfterTheShiftEnds) {
    Shifter s;
    std::vector<double> in = afterPause(sineDouble(300.0, 40 * kPeriod));
    const std::size_t silenceFrom = in.size();
    in.resize(in.size() + 48000, 0.0);
    std::size_t zeroAt = 0;
    const Recorded r = record(s, in, [&](std::size_t p) {
        if (p == 0) {
            s.shifter.setShift(5.0, 0.0);
        }
        if (p == 30) {
            ASSERT_EQ(s.shifter.state(), State::Active);
            s.shifter.setShift(0.0, 0.0);
        }
        if (zeroAt == 0 && p > 30 && s.shifter.latency() == 0) {
            zeroAt = p * kPeriod;
        }
    });
    // While the tone lasts not one sample is cut: the dry voice stays a latency late.
    for (std::size_t n = 33 * kPeriod; n < silenceFrom; ++n) {
        ASSERT_EQ(r.delays[n], kLatency) << n;
        ASSERT_EQ(r.out[n], in[n - kLatency]) << n;
    }
    ASSERT_GT(zeroAt, silenceFrom);
    EXPECT_LE(zeroAt - silenceFrom, 48000u);
    EXPECT_EQ(r.states.back(), State::Off);
}

TEST(PitchShifter, WithoutAPauseTheDelayIsTakenAtOnceAfterASecond) {
    Shifter s;
    const std::vector<double> in = sineDouble(1000.0, 150 * kPeriod);
    s.shifter.setShift(12.0, 0.0);
    const Recorded r = record(s, in, [](std::size_t) {});
    const std::size_t wait = PitchShifter::kAlignWaitSamples / kPeriod;
    for (std::size_t p = 0; p < wait; ++p) {
        ASSERT_EQ(r.states[p], State::WarmingUp) << p;
        ASSERT_EQ(r.delays[(p + 1) * kPeriod - 1], 0) << "a tone has no quiet run";
    }
    EXPECT_EQ(r.delays[wait * kPeriod], kLatency);
    EXPECT_EQ(r.states[wait], State::FadingIn);
    EXPECT_NEAR(cents(zeroCrossingHz(r.out, 110 * kPeriod, r.out.size()), 2000.0), 0.0, 1.0);
}

TEST(PitchShifter, WithdrawnDuringWarmUpNeverLetsShiftedSignalOut) {
    Shifter s;
    const std::vector<double> in = afterPause(sineDouble(300.0, 20 * kPeriod), 2400);
    const Recorded r = record(s, in, [&](std::size_t p) {
        if (p == 0) {
            s.shifter.setShift(7.0, 3.0);
        } else if (p == 5) {
            ASSERT_EQ(s.shifter.state(), State::WarmingUp);
            s.shifter.setShift(0.0, 0.0);
        }
    });
    for (std::size_t p = 5; p < r.states.size(); ++p) {
        ASSERT_EQ(r.states[p], State::Off);
    }
    EXPECT_TRUE(isDelayedInput(in, r.out, r.delays, 0, in.size()));
}

TEST(PitchShifter, ResetWhileShiftedRestartsWithAFreshWarmUp) {
    Shifter s;
    const std::vector<double> in = afterPause(sineDouble(300.0, 30 * kPeriod));
    std::vector<double> out(in.size());
    s.shifter.setShift(-12.0, 0.0);
    for (std::size_t p = 0; p < 24; ++p) {
        s.period(in, out, p);
    }
    ASSERT_EQ(s.shifter.state(), State::Active);
    s.shifter.reset();
    EXPECT_EQ(s.shifter.state(), State::Off);
    EXPECT_EQ(s.shifter.latency(), 0);
    s.period(in, out, 24);
    EXPECT_EQ(s.shifter.state(), State::WarmingUp);
    EXPECT_EQ(s.shifter.latency(), 0) << "the tone goes on: no pause to take the delay in";
    EXPECT_TRUE(std::equal(in.begin() + 24 * kPeriod, in.begin() + 25 * kPeriod,
                           out.begin() + 24 * kPeriod));
}

TEST(PitchShifter, AnyBlockLengthUpTo4096ShiftsTheSameWay) {
    // Countdowns move by whole blocks and the engine is fed in chunks of at most one
    // interval, so odd and maximal block lengths reach the same steady shifted tone.
    for (std::size_t length : {1u, 333u, 4096u}) {
        PitchShifter shifter;
        ASSERT_EQ(shifter.configure(3072, 768, true), PitchShifter::kReady);
        shifter.setShift(12.0, 0.0);
        const std::vector<double> in = afterPause(sineDouble(1000.0, 96000), 9000);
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
        const std::vector<double> in = afterPause(sineDouble(hz, kLength - 6000));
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
    const std::vector<double> pause(kPeriod, 0.0);
    for (int p = 0; p < 10; ++p) {
        s.shifter.process(pause, out);
    }
    in[3] = std::numeric_limits<double>::quiet_NaN();
    in[4] = 100.0;
    in[5] = -std::numeric_limits<double>::infinity();
    for (int p = 0; p < 4; ++p) {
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
