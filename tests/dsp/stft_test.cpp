// Transform length rule, window shape, and reconstruction of an unchanged spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/stft.h"

namespace vellantro::dsp {
namespace {

// Exercises a block transform through its streaming calls: writeInput and analyse turn samples
// into a spectrum, synthesise and readOutput turn it back. The input and output positions advance
// by separate calls, so the streaming test moves both by the same spacing to keep them aligned.
// With the spectrum left alone, windowing and overlap have to cancel out, leaving a pure delay.
constexpr std::size_t kBlock = 3072;
constexpr std::size_t kInterval = 768;

TEST(Stft, TransformLengthFollowsTheRule) {
    const std::pair<std::size_t, std::size_t> table[] = {
        {512, 512}, {600, 640}, {700, 768}, {1000, 1024}, {1600, 2048}, {3072, 3072}, {4096, 4096}};
    for (auto [block, fftSize] : table) {
        EXPECT_EQ(Stft::fftSizeFor(block), fftSize) << block;
    }
}

TEST(Stft, KaiserWindowIsNormalisedPerPhaseWithItsPeakInTheMiddle) {
    Stft stft;
    ASSERT_TRUE(stft.configure(1, 1, kBlock, kInterval + 1, kInterval));
    EXPECT_EQ(stft.fftSize(), 3072u);
    EXPECT_EQ(stft.bandCount(), 1536u);
    const std::vector<float>& w = stft.synthesisWindow();
    for (std::size_t q = 0; q < kInterval; ++q) {
        double sum = 0.0;
        for (std::size_t n = q; n < kBlock; n += kInterval) {
            // Both windows are equal, so a sample is weighted by w twice and the squares of the
            // four overlapping blocks must sum to 1. At phase 0 the middle gives 0.8161 squared,
            // about 0.6661, the edge about 0.0002, and n = 768 and 2304 supply the rest.
            sum += static_cast<double>(w[n]) * w[n];
        }
        ASSERT_NEAR(sum, 1.0, 8e-8) << "phase " << q;
    }
    EXPECT_NEAR(w[1536], 0.8161292f, 1e-6f);
    EXPECT_NEAR(w[0], 0.0154412f, 1e-6f);
    EXPECT_EQ(stft.analysisPeak(), 1536u);
    EXPECT_EQ(stft.synthesisPeak(), 1536u);
    EXPECT_EQ(stft.analysisWindow(), w);
}

TEST(Stft, RefusesAnEmptyConfiguration) {
    Stft stft;
    EXPECT_FALSE(stft.configure(1, 1, kBlock, 1, 0));
    EXPECT_FALSE(stft.configure(1, 1, 1, 1, 1));
}

// Streams noise through analyse/synthesise with the spectrum untouched: blocks every
// `spacing` samples, each block analysing the input before its first output sample.
class StftIdentity : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StftIdentity, UnchangedSpectrumReconstructsTheInputOneBlockLate) {
    const std::size_t spacing = GetParam();
    Stft stft;
    ASSERT_TRUE(stft.configure(1, 1, kBlock, kInterval + 1, kInterval));
    // 3072 - 1536 + 1536 = 3072: the two peaks cancel, leaving one block of delay.
    const std::size_t delay = kBlock - stft.analysisPeak() + stft.synthesisPeak();
    ASSERT_EQ(delay, kBlock);

    const std::size_t total = 8 * kBlock;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> input(total), output(total, 0.0f);
    for (float& x : input) {
        x = dist(rng);
    }
    for (std::size_t start = 0; start + spacing <= total; start += spacing) {
        // Analysis runs before this round's input is written, so a block sees only samples earlier
        // than start.
        stft.analyse(0, 0);
        stft.synthesise(0);
        stft.readOutput(0, 0, spacing, &output[start]);
        stft.moveOutput(spacing);
        stft.writeInput(0, 0, spacing, &input[start]);
        stft.moveInput(spacing);
    }
    // The preloaded window sums describe blocks at the configured interval, so other
    // spacings are exact only once a whole block of their own has overlapped.
    const std::size_t settled = spacing == kInterval ? 0 : 2 * kBlock;
    // The bound stays inside what the loop above wrote: at spacing 500, 49 blocks fill 24500 of
    // 24576 samples and the check ends at 24076.
    for (std::size_t n = settled; n + spacing <= total; ++n) {
        const float expected = n >= delay ? input[n - delay] : 0.0f;
        ASSERT_NEAR(output[n], expected, 2e-5f) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Spacings, StftIdentity, ::testing::Values(768, 500, 1024));

TEST(Stft, OutputNoSynthesisReachedIsSilent) {
    Stft stft;
    ASSERT_TRUE(stft.configure(1, 1, kBlock, kInterval + 1, kInterval));
    // The output starts at 1 so that the zeros below must have been written by readOutput.
    std::vector<float> loud(kBlock, 0.5f), out(kBlock, 1.0f);
    stft.writeInput(0, 0, kBlock, loud.data());
    stft.moveInput(kBlock);
    stft.analyse(0, 0);
    stft.readOutput(0, 0, kBlock, out.data());
    for (float v : out) {
        ASSERT_EQ(v, 0.0f);
    }
    stft.synthesise(0);
    // The output has not moved, so offset 1536 falls on the synthesis window's peak, where one
    // block alone is already clearly audible.
    stft.readOutput(0, kBlock / 2, 1, out.data());
    EXPECT_GT(out[0], 0.1f);
}

}  // namespace
}  // namespace vellantro::dsp
