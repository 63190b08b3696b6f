// The noise suppressor: how far it lowers steady noise, what it leaves of a voice-like
// signal and how late, the strength mapping, odd and non-finite input, and its
// audio-thread discipline in the chain, glide included.
#include "dsp/noise_suppressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/voice_chain.h"
#include "support/realtime_probe.h"

namespace vellantro::dsp {
namespace {

constexpr std::size_t kBlock = NoiseSuppressor::kBlockFrames;
constexpr std::size_t kLate = NoiseSuppressor::kLatencyFrames;

double energyDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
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

// White noise, or a rumble (one-pole low-passed, like a fan) when `lowPass` is set.
std::vector<float> noise(std::size_t n, float level, unsigned seed, bool lowPass = false) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, level);
    std::vector<float> x(n);
    float lp = 0.0f;
    for (float& s : x) {
        lp += 0.05f * (g(rng) - lp);
        s = lowPass ? 4.0f * lp : g(rng);
    }
    return x;
}

TEST(NoiseSuppressor, LowersSteadyNoiseByAtLeast15Db) {
    struct Row {
        const char* name;
        bool lowPass;
        float strength;
    };
    for (const Row& row :
         {Row{"white, full strength", false, 1.0f}, Row{"rumble, default strength", true, 0.5f}}) {
        SCOPED_TRACE(row.name);
        NoiseSuppressor ns;
        ASSERT_TRUE(ns.configure(row.strength));
        const std::vector<float> in = noise(48000 * 4, 0.03f, 1, row.lowPass);
        const std::vector<float> out = runBlocks(ns, in);
        // The last second, once the noise is learnt.
        const std::size_t from = in.size() - 48000;
        EXPECT_LE(energyDb(out, from, in.size()), energyDb(in, from, in.size()) - 15.0);
    }
}

// A tone that comes and goes like syllables over faint noise: what the suppressor must
// leave alone. It comes out kLatencyFrames late, at its level and in its shape.
TEST(NoiseSuppressor, KeepsAVoiceLikeToneWithin1DbAndExactlyOneBlockLate) {
    NoiseSuppressor ns;
    ASSERT_TRUE(ns.configure(0.5f));
    const std::size_t n = 48000 * 4;
    std::vector<float> in = noise(n, 0.0005f, 2);
    const std::size_t syllable = 14400;  // 300 ms on, 300 ms off
    for (std::size_t i = 0; i < n; ++i) {
        if ((i / syllable) % 2 == 0) {
            in[i] +=
                0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 48000.0));
        }
    }
    const std::vector<float> out = runBlocks(ns, in);
    const std::size_t from = 6 * syllable + 2400;  // the fifth syllable, past its onset
    const std::size_t to = 7 * syllable - 2400;
    std::vector<float> error(to - from);
    std::vector<float> late(out.begin() + from + kLate, out.begin() + to + kLate);
    for (std::size_t i = 0; i < error.size(); ++i) {
        error[i] = late[i] - in[from + i];
    }
    EXPECT_NEAR(energyDb(late, 0, late.size()), energyDb(in, from, to), 1.0);
    EXPECT_LE(energyDb(error, 0, error.size()), energyDb(in, from, to) - 30.0)
        << "the output is the input, one block late";
}

TEST(NoiseSuppressor, StrengthMapsToAttenuationAndOddInputIsHandled) {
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

    // Non-finite samples count as silence and leave the estimates usable: a second on,
    // the output is as quiet as without them.
    const std::vector<float> clean = noise(48000 * 2, 0.03f, 4);
    std::vector<float> broken = clean;
    broken[1000] = std::nanf("");
    broken[2000] = INFINITY;
    ASSERT_TRUE(ns.configure(1.0f));
    const std::vector<float> out = runBlocks(ns, broken);
    NoiseSuppressor reference;
    ASSERT_TRUE(reference.configure(1.0f));
    const std::vector<float> expected = runBlocks(reference, clean);
    for (const float s : out) {
        ASSERT_TRUE(std::isfinite(s));
    }
    const std::size_t from = clean.size() / 2;
    EXPECT_NEAR(energyDb(out, from, clean.size()), energyDb(expected, from, clean.size()), 1.0);
}

// In the chain, switching suppression on and off glides between the voice as it came and
// the later, suppressed voice without a cut: no step between samples beyond what the
// tone itself makes, and the chain reports the suppressor's delay while it is on. The
// audio thread neither allocates nor calls the system meanwhile.
TEST(NoiseSuppressor, ChainGlidesOnAndOffWithoutACutOrAllocation) {
    VoiceParams params;
    params.effectsOn = 0;
    params.noiseSuppressionOn = 0;
    auto chain = std::make_unique<VoiceChain>();
    chain->configure(params);
    const std::size_t blocks = 60;
    std::vector<float> voice(blocks * kBlock);
    const double step = 2.0 * std::numbers::pi * 220.0 / 48000.0;
    for (std::size_t i = 0; i < voice.size(); ++i) {
        voice[i] = 0.3f * static_cast<float>(std::sin(step * static_cast<double>(i)));
    }
    std::vector<float> out(voice.size());
    std::vector<std::int64_t> latency(blocks);
    VoiceParams on = params;
    on.noiseSuppressionOn = 1;
    VoiceParams weaker = on;
    weaker.noiseSuppressionStrength = 0.1;
    const auto report = vellantro::testing::runRealtimeProbe([&] {
        for (std::size_t block = 0; block < blocks; ++block) {
            if (block == 10) {
                chain->post(on);
            } else if (block == 25) {
                chain->post(weaker);
            } else if (block == 40) {
                chain->post(params);
            }
            chain->process(std::span<const float>(voice).subspan(block * kBlock, kBlock), {},
                           std::span<float>(out).subspan(block * kBlock, kBlock));
            latency[block] = chain->status().suppressorLatencySamples;
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << "first: " << report.firstSyscall;

    const double toneStep = 0.3 * step;  // the tone's largest change between samples
    double largest = 0.0;
    for (std::size_t i = 2 * kBlock; i < out.size(); ++i) {
        largest = std::max(largest, static_cast<double>(std::fabs(out[i] - out[i - 1])));
    }
    EXPECT_LE(largest, 1.1 * toneStep);
    for (std::size_t block = 0; block < blocks; ++block) {
        const bool suppressing = block >= 10 && block < 40;
        EXPECT_EQ(latency[block], suppressing ? static_cast<std::int64_t>(kLate) : 0) << block;
    }
}

}  // namespace
}  // namespace vellantro::dsp
