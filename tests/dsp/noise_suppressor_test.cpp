// The noise suppressor: how far it lowers steady noise, what it leaves of a voice-like
// signal, the strength mapping, block handling, and its audio-thread discipline.
#include "dsp/noise_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/voice_chain.h"
#include "support/realtime_probe.h"

namespace vellantro::dsp {
namespace {

constexpr std::size_t kBlock = NoiseSuppressor::kBlockFrames;

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to; ++i) {
        e += static_cast<double>(x[i]) * x[i];
    }
    return 10.0 * std::log10(e / static_cast<double>(to - from) + 1e-30);
}

std::vector<float> runBlocks(NoiseSuppressor& ns, std::vector<float> x) {
    for (std::size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        ns.process(std::span<float>(x.data() + at, kBlock));
    }
    return x;
}

std::vector<float> whiteNoise(std::size_t n, float level, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, level);
    std::vector<float> x(n);
    for (float& s : x) {
        s = g(rng);
    }
    return x;
}

TEST(NoiseSuppressor, LowersSteadyNoiseByAtLeast15Db) {
    NoiseSuppressor ns;
    ASSERT_TRUE(ns.configure(1.0f));
    const std::vector<float> in = whiteNoise(48000 * 4, 0.03f, 1);
    const std::vector<float> out = runBlocks(ns, in);
    // The last second, once the noise is learnt.
    const std::size_t from = in.size() - 48000;
    EXPECT_LE(rmsDb(out, from, in.size()), rmsDb(in, from, in.size()) - 15.0);
}

// A tone that comes and goes like syllables: what the suppressor must not take away.
TEST(NoiseSuppressor, KeepsAVoiceLikeToneWithin1Db) {
    NoiseSuppressor ns;
    ASSERT_TRUE(ns.configure(0.5f));
    const std::size_t n = 48000 * 4;
    std::vector<float> in = whiteNoise(n, 0.0005f, 2);
    const std::size_t syllable = 14400;  // 300 ms on, 300 ms off
    for (std::size_t i = 0; i < n; ++i) {
        if ((i / syllable) % 2 == 0) {
            in[i] +=
                0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 48000.0));
        }
    }
    const std::vector<float> out = runBlocks(ns, in);
    const std::size_t from = 6 * syllable + 2400;  // the fourth syllable, past its onset
    const std::size_t to = 7 * syllable - 2400;
    EXPECT_NEAR(rmsDb(out, from, to), rmsDb(in, from, to), 1.0);
}

TEST(NoiseSuppressor, StrengthMapsToAttenuationAndBadBlocksPassUnchanged) {
    EXPECT_EQ(NoiseSuppressor::attenuationDb(0.0f), NoiseSuppressor::kWeakestDb);
    EXPECT_EQ(NoiseSuppressor::attenuationDb(1.0f), NoiseSuppressor::kStrongestDb);
    EXPECT_EQ(NoiseSuppressor::attenuationDb(7.0f), NoiseSuppressor::kStrongestDb);
    EXPECT_EQ(NoiseSuppressor::attenuationDb(-1.0f), NoiseSuppressor::kWeakestDb);
    EXPECT_EQ(NoiseSuppressor::attenuationDb(std::nanf("")), NoiseSuppressor::attenuationDb(0.5f));

    NoiseSuppressor unconfigured;
    std::vector<float> block(kBlock, 0.25f);
    unconfigured.process(block);
    EXPECT_EQ(block, std::vector<float>(kBlock, 0.25f)) << "no state: the voice passes";

    NoiseSuppressor ns;
    ASSERT_TRUE(ns.configure(0.5f));
    std::vector<float> odd(kBlock + 1, 0.25f);
    ns.process(odd);
    EXPECT_EQ(odd, std::vector<float>(kBlock + 1, 0.25f)) << "not whole 10 ms blocks";
}

TEST(NoiseSuppressor, ChainRunsItWithoutAllocatingOrCallingTheSystem) {
    VoiceParams params;
    params.noiseSuppressionOn = 1;
    auto chain = std::make_unique<VoiceChain>();
    chain->configure(params);
    const std::vector<float> voice = whiteNoise(kBlock, 0.05f, 3);
    std::vector<float> out(kBlock);
    VoiceParams weaker = params;
    weaker.noiseSuppressionStrength = 0.1;
    VoiceParams off = params;
    off.noiseSuppressionOn = 0;
    const auto report = vellantro::testing::runRealtimeProbe([&] {
        for (int block = 0; block < 40; ++block) {
            if (block == 10) {
                chain->post(weaker);
            } else if (block == 20) {
                chain->post(off);
            } else if (block == 30) {
                chain->post(params);
            }
            chain->process(voice, {}, out);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << "first: " << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::dsp
