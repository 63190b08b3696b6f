// Noise gate: thresholds, hold and the linear envelope, run sample by sample.
#include "dsp/noise_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace vellantro::dsp {
namespace {

VoiceParams gateParams(double thresholdDb, double hysteresisDb, double attackMs, double holdMs,
                       double releaseMs) {
    VoiceParams p;
    p.gateThresholdDb = thresholdDb;
    p.gateHysteresisDb = hysteresisDb;
    p.gateAttackMs = attackMs;
    p.gateHoldMs = holdMs;
    p.gateReleaseMs = releaseMs;
    return p;
}

// Index of the first sample at which the envelope fell, or -1.
long firstFall(const std::vector<double>& envelope) {
    for (std::size_t i = 1; i < envelope.size(); ++i) {
        if (envelope[i] < envelope[i - 1]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

TEST(NoiseGate, DefaultSettingsFollowTheInitialParameters) {
    NoiseGate gate;
    EXPECT_DOUBLE_EQ(gate.openThreshold(), 0.003981071705534973);
    EXPECT_DOUBLE_EQ(gate.closeThreshold(), 0.001995262314968879);
    EXPECT_EQ(gate.holdSamples(), 2400u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    NoiseGate fallback;
    fallback.configure(gateParams(nan, nan, nan, nan, nan));
    EXPECT_EQ(fallback.openThreshold(), gate.openThreshold());
    EXPECT_EQ(fallback.closeThreshold(), gate.closeThreshold());
    EXPECT_EQ(fallback.holdSamples(), gate.holdSamples());
}

TEST(NoiseGate, SilenceStaysExactlySilent) {
    NoiseGate gate;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(gate.process(i % 2 ? 1e-4 : 0.0), 0.0) << "sample " << i;
    }
    EXPECT_FALSE(gate.isOpen());
}

struct GateCase {
    const char* name;
    VoiceParams params;
    double burstScale;  // first sample, relative to the open threshold
    double tailScale;   // the next tailLength samples, relative to the open threshold
    int tailLength;
    long expectedFirstFall;  // -1: never falls within the run
    double expectedPeak;
};

class NoiseGateTiming : public ::testing::TestWithParam<GateCase> {};

TEST_P(NoiseGateTiming, OpensHoldsAndReleasesOnTime) {
    const GateCase& c = GetParam();
    NoiseGate gate;
    gate.configure(c.params);
    const double open = gate.openThreshold();
    const int total = 12000;
    std::vector<double> envelope;
    for (int i = 0; i < total; ++i) {
        double x = 0.0;
        if (i == 0) {
            x = c.burstScale * open;
        } else if (i <= c.tailLength) {
            x = (i % 2 ? 1.0 : -1.0) * c.tailScale * open;
        }
        const double y = gate.process(x);
        ASSERT_EQ(y, gate.envelope() * x) << "the output is the sample times the envelope";
        envelope.push_back(gate.envelope());
    }
    EXPECT_EQ(firstFall(envelope), c.expectedFirstFall);
    double peak = 0.0;
    for (double e : envelope) {
        peak = std::max(peak, e);
    }
    EXPECT_DOUBLE_EQ(peak, c.expectedPeak);
}

const double kHalfwayDb = std::pow(10.0, -3.0 / 20.0);  // 3 dB under the open threshold

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseGateTiming,
    ::testing::Values(
        // One sample at the threshold: 240 samples of attack, release 2400 samples later.
        GateCase{"defaults", gateParams(-48, 6, 5, 50, 100), 1.0, 0.0, 0, 2401, 1.0},
        // Hold 0: the release starts on the first quiet sample.
        GateCase{"hold0", gateParams(-48, 6, 5, 0, 100), 1.0, 0.0, 0, 1, 1.0 / 240.0},
        // Just below the open threshold from closed: never opens.
        GateCase{"belowOpen", gateParams(-48, 6, 5, 50, 100), 0.999, 0.0, 0, -1, 0.0},
        // A tail between the thresholds keeps it open; hold counts from its last sample.
        GateCase{"hysteresisTail", gateParams(-48, 6, 5, 50, 100), 1.0, kHalfwayDb, 1000,
                 1000 + 2400 + 1, 1.0},
        // Hysteresis 0: the same tail is below the close threshold and does not hold.
        GateCase{"noHysteresis", gateParams(-48, 0, 5, 50, 100), 1.0, kHalfwayDb, 1000, 2401, 1.0},
        // -90 dB with 24 dB hysteresis: noise at -100 dBFS keeps the gate open.
        GateCase{"lowThreshold", gateParams(-90, 24, 1, 0, 1), 1.0, 1e-5 / 3.1622776601683795e-5,
                 11999, -1, 1.0}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

TEST(NoiseGate, FullSwingsTakeTheAttackAndReleaseTimes) {
    NoiseGate gate;  // attack 240, hold 2400, release 4800 samples
    int risingSamples = 0;
    while (gate.envelope() < 1.0) {
        gate.process(1.0);
        ++risingSamples;
    }
    EXPECT_EQ(risingSamples, 240);
    for (int i = 0; i < 2400; ++i) {
        gate.process(0.0);
    }
    ASSERT_EQ(gate.envelope(), 1.0);
    int fallingSamples = 0;
    while (gate.envelope() > 0.0 && fallingSamples < 10000) {
        gate.process(0.0);
        ++fallingSamples;
    }
    EXPECT_EQ(fallingSamples, 4800);
}

TEST(NoiseGate, ConfigureKeepsTheEnvelopeAndCutsARunningHold) {
    NoiseGate gate;
    for (int i = 0; i < 300; ++i) {
        gate.process(0.5);
    }
    for (int i = 0; i < 100; ++i) {
        gate.process(0.0);
    }
    ASSERT_EQ(gate.holdCounter(), 2300u);

    gate.configure(gateParams(-30, 6, 5, 10, 100));  // hold 480 samples
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(gate.envelope(), 1.0);
    EXPECT_EQ(gate.holdCounter(), 480u);

    for (int i = 0; i < 480; ++i) {
        gate.process(0.0);
    }
    EXPECT_EQ(gate.envelope(), 1.0);
    gate.process(0.0);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_LT(gate.envelope(), 1.0);

    gate.reset();
    EXPECT_EQ(gate.envelope(), 0.0);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.holdCounter(), 0u);
}

TEST(NoiseGate, BlocksMatchSampleBySample) {
    NoiseGate single;
    NoiseGate block;
    std::vector<double> samples;
    for (int i = 0; i < 20000; ++i) {
        const double burst = (i / 3000) % 2 ? 0.2 : 0.001;
        samples.push_back(burst * std::sin(0.07 * i));
    }
    std::vector<double> expected;
    for (double x : samples) {
        expected.push_back(single.process(x));
    }
    for (std::size_t start = 0; start < samples.size(); start += 480) {
        const std::size_t n = std::min<std::size_t>(480, samples.size() - start);
        block.processBlock(std::span<double>(samples).subspan(start, n));
    }
    EXPECT_EQ(samples, expected);
    EXPECT_EQ(block.envelope(), single.envelope());
    EXPECT_EQ(block.holdCounter(), single.holdCounter());
}

}  // namespace
}  // namespace vellantro::dsp
