// Look-ahead limiter: delay, gain ramp ahead of a peak, recovery, no steps, and that both ways of
// finding the ring's peak give bit-identical output.
#include "dsp/look_ahead_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace vellantro::dsp {
namespace {

constexpr std::size_t kDelay = LookAheadLimiter::kLookAheadSamples;
constexpr double kTwoPi = 6.283185307179586476925;

class LimiterBehaviour : public ::testing::TestWithParam<PeakSearch> {};

TEST_P(LimiterBehaviour, RampsTheGainDownOverTheLookAheadAndRecoversLinearly) {
    LookAheadLimiter limiter(GetParam());
    const std::size_t peakAt = 1000;
    std::vector<double> in(5000, 0.8);
    in[peakAt] = 2.0;
    std::vector<float> out;
    std::vector<double> gain, required;
    for (double x : in) {
        out.push_back(limiter.process(x));
        gain.push_back(limiter.gain());
        required.push_back(limiter.requiredGain());
    }
    for (std::size_t j = 0; j < kDelay; ++j) {
        ASSERT_EQ(out[j], 0.0f) << "the ring starts as silence";
    }
    for (std::size_t j = kDelay; j < peakAt; ++j) {
        ASSERT_EQ(out[j], 0.8f) << j;
    }
    // The peak enters the ring: the required gain halves at once, and the gain applied
    // follows it down in 240 equal steps, reaching it exactly when the peak leaves.
    EXPECT_EQ(gain[peakAt - 1], 1.0);
    EXPECT_EQ(required[peakAt], 0.5);
    for (std::size_t m = 0; m < kDelay; ++m) {
        ASSERT_NEAR(gain[peakAt + m], 1.0 - 0.5 * static_cast<double>(m + 1) / 240.0, 1e-12) << m;
    }
    EXPECT_EQ(gain[peakAt + kDelay], 0.5);
    EXPECT_EQ(out[peakAt + kDelay], 1.0f);
    // Once the peak has left, the required gain climbs by 1/2400 per sample, and the gain
    // at the same rate half a look-ahead behind it.
    for (std::size_t k = 1; k <= 1200; ++k) {
        const std::size_t j = peakAt + kDelay + k;
        ASSERT_NEAR(required[j], 0.5 + static_cast<double>(k) / 2400.0, 1e-12) << k;
        if (k >= kDelay) {
            ASSERT_NEAR(gain[j], 0.5 + (static_cast<double>(k) - 119.5) / 2400.0, 1e-12) << k;
        }
        ASSERT_FLOAT_EQ(out[j], static_cast<float>(0.8 * gain[j]));
    }
    EXPECT_EQ(gain.back(), 1.0);
}

// A plosive hitting the ceiling during speech: the gain reduction ahead of it must not
// move any output sample by more than the voice itself moves.
TEST_P(LimiterBehaviour, NoOutputStepBeforeATransientExceedsTheInputsOwn) {
    for (const double burst : {1.5, 4.0, 100.0}) {
        LookAheadLimiter limiter(GetParam());
        // The gain starts down as the burst enters, when the voice 240 samples earlier is
        // at a crest: there a stepping gain shows most.
        const std::size_t burstAt = 4860;
        std::vector<double> in(9600);
        for (std::size_t n = 0; n < in.size(); ++n) {
            in[n] = 0.25 * std::sin(kTwoPi * 200.0 * static_cast<double>(n) / 48000.0);
        }
        for (std::size_t n = burstAt; n < burstAt + 48; ++n) {
            in[n] = burst * std::sin(kTwoPi * 1000.0 * static_cast<double>(n - burstAt) / 48000.0);
        }
        std::vector<float> out(in.size());
        limiter.process(in, out);
        // Output j carries input j - 240; look at the stretch before the burst leaves.
        double inputStep = 0.0, outputStep = 0.0;
        for (std::size_t j = burstAt - kDelay; j < burstAt; ++j) {
            inputStep = std::max(inputStep, std::fabs(in[j] - in[j - 1]));
            outputStep = std::max(
                outputStep, std::fabs(static_cast<double>(out[j + kDelay]) - out[j + kDelay - 1]));
        }
        EXPECT_LE(outputStep, inputStep) << burst;
        for (float y : out) {
            ASSERT_LE(std::fabs(y), 1.0f);
        }
    }
}

TEST_P(LimiterBehaviour, TheGainAloneKeepsEverySampleWithinFullScale) {
    LookAheadLimiter limiter(GetParam());
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> level(-1.5, 1.5);
    std::vector<double> in;
    for (int i = 0; i < 48000; ++i) {
        const double burst = (i / 2000) % 3 == 0 ? 6.0 : 1.0;
        in.push_back(level(rng) * burst);
    }
    for (std::size_t j = 0; j < in.size(); ++j) {
        const float y = limiter.process(in[j]);
        if (j >= kDelay) {
            // What left the ring times the gain, before the final clamp.
            const double unclamped = in[j - kDelay] * limiter.gain();
            ASSERT_LE(std::fabs(unclamped), 1.0 + 1e-15) << j;
            ASSERT_FLOAT_EQ(y, static_cast<float>(unclamped));
        }
    }
}

TEST_P(LimiterBehaviour, ResetEmptiesTheRing) {
    LookAheadLimiter limiter(GetParam());
    for (int i = 0; i < 300; ++i) {
        limiter.process(3.0);
    }
    limiter.reset();
    EXPECT_EQ(limiter.gain(), 1.0);
    for (std::size_t j = 0; j < kDelay; ++j) {
        ASSERT_EQ(limiter.process(0.5), 0.0f);
    }
    EXPECT_EQ(limiter.process(0.5), 0.5f);
}

INSTANTIATE_TEST_SUITE_P(BothPeakSearches, LimiterBehaviour,
                         ::testing::Values(PeakSearch::Scan, PeakSearch::BlockMaxima));

// Signals chosen to stress a sliding maximum: long monotonic runs, a falling sawtooth
// as long as the ring (its maximum leaves every sample, at every position of a pass) and
// one sample longer, rare spikes, ties and signed zeros.
std::vector<std::pair<const char*, std::vector<double>>> peakSearchSignals() {
    std::vector<std::pair<const char*, std::vector<double>>> signals;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> wide(-4.0, 4.0);
    std::uniform_int_distribution<int> pick(0, 999);
    std::vector<double> noise, spikes, falling, rising, saw241, saw242, ties, plateau;
    for (int i = 0; i < 20000; ++i) {
        noise.push_back(wide(rng));
        spikes.push_back(pick(rng) < 3 ? 2.0 + pick(rng) / 100.0 : 0.5 * wide(rng) / 4.0);
        falling.push_back(3.0 - i * 1e-4);
        rising.push_back(-1.0 - i * 1e-4);
        saw241.push_back(3.0 - (i % 241) * 0.01);
        saw242.push_back(3.0 - (i % 242) * 0.01);
        ties.push_back((i % 2 ? 1.0 : -1.0) * (1.0 + (i / 500) % 4) * ((i / 7) % 2 ? 1.0 : 0.0));
        plateau.push_back(i % 1000 < 500 ? (i % 3 ? -0.0 : 0.0) : 1.25);
    }
    signals.emplace_back("noise", noise);
    signals.emplace_back("spikes", spikes);
    signals.emplace_back("falling", falling);
    signals.emplace_back("rising", rising);
    signals.emplace_back("saw241", saw241);
    signals.emplace_back("saw242", saw242);
    signals.emplace_back("ties", ties);
    signals.emplace_back("plateau", plateau);
    return signals;
}

// The scan, sample by sample, against block maxima fed in uneven blocks.
TEST(LookAheadLimiter, PeakSearchesGiveBitIdenticalOutput) {
    const std::size_t blockSizes[] = {480, 1, 241, 7, 4096, 240, 242, 33};
    for (const auto& [name, signal] : peakSearchSignals()) {
        LookAheadLimiter scan(PeakSearch::Scan);
        LookAheadLimiter fast(PeakSearch::BlockMaxima);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<float> fastOut(signal.size());
            for (std::size_t start = 0, b = 0; start < signal.size(); ++b) {
                const std::size_t n =
                    std::min(blockSizes[b % std::size(blockSizes)], signal.size() - start);
                fast.process(std::span<const double>(signal).subspan(start, n),
                             std::span<float>(fastOut).subspan(start, n));
                start += n;
            }
            for (std::size_t j = 0; j < signal.size(); ++j) {
                const float a = scan.process(signal[j]);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(fastOut[j]))
                    << name << " sample " << j;
            }
            ASSERT_EQ(std::bit_cast<std::uint64_t>(scan.gain()),
                      std::bit_cast<std::uint64_t>(fast.gain()))
                << name;
            // Reset part-way through a pass of the ring.
            for (std::size_t j = 0; j < 100; ++j) {
                scan.process(5.0);
                fast.process(5.0);
            }
            scan.reset();
            fast.reset();
        }
    }
}

}  // namespace
}  // namespace vellantro::dsp
