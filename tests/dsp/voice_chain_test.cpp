// Voice chain: block validation, the parameter queue, mixing and ducking, the effects
// crossfade, limiting, non-finite input, and the real-time discipline of process().
#include "dsp/voice_chain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::dsp {
namespace {

constexpr std::size_t kBlock = 480;
constexpr std::size_t kDelay = 240;  // the limiter's look-ahead
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sound on the chain's timeline: it starts with the first block and lasts its samples.
struct Sound {
    std::vector<float> samples;
    std::size_t slot = 0;
    bool ducks = false;
};

// Feeds `frames` samples through the chain in 480-frame blocks. An empty `voice` means no
// voice at all (blocks get an empty voice span).
std::vector<float> run(VoiceChain& chain, const std::vector<float>& voice,
                       const std::vector<Sound>& sounds, std::size_t frames) {
    std::vector<float> out(frames, 0.0f);
    for (std::size_t start = 0; start < frames; start += kBlock) {
        const std::size_t n = std::min(kBlock, frames - start);
        std::vector<MixSource> sources;
        for (const Sound& s : sounds) {
            if (start < s.samples.size()) {
                sources.push_back({s.samples.data() + start, std::min(n, s.samples.size() - start),
                                   s.slot, s.ducks});
            }
        }
        std::span<const float> v;
        if (!voice.empty()) {
            v = std::span<const float>(voice).subspan(start, n);
        }
        EXPECT_TRUE(chain.process(v, sources, std::span<float>(out).subspan(start, n)));
    }
    return out;
}

std::vector<float> constant(std::size_t n, float value) {
    return std::vector<float>(n, value);
}

VoiceParams dryParams() {
    VoiceParams p;
    p.effectsOn = 0;
    return p;
}

std::unique_ptr<VoiceChain> configuredChain(const VoiceParams& p) {
    auto chain = std::make_unique<VoiceChain>();
    chain->configure(p);
    return chain;
}

void expectBitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
            << "sample " << i << ": " << a[i] << " vs " << b[i];
    }
}

TEST(VoiceChain, RefusedBlocksAreSilentAndLeaveTheQueueQueued) {
    const std::vector<float> voice(5000, 0.5f);
    const std::vector<float> sound(5000, 0.25f);
    struct Row {
        const char* name;
        std::size_t frames;
        std::size_t voiceFrames;
        std::vector<MixSource> sources;
    };
    std::vector<MixSource> tooMany;
    for (std::size_t s = 0; s < 33; ++s) {
        tooMany.push_back({sound.data(), kBlock, s % 32, false});
    }
    const std::vector<Row> rows = {
        {"4097 frames", 4097, 4097, {}},
        {"33 sources", kBlock, kBlock, tooMany},
        {"slot 32", kBlock, kBlock, {{sound.data(), kBlock, 32, false}}},
        {"shared slot",
         kBlock,
         kBlock,
         {{sound.data(), kBlock, 4, false}, {sound.data(), kBlock, 4, true}}},
        {"short voice", kBlock, kBlock - 1, {}},
        {"frames without samples", kBlock, kBlock, {{nullptr, 10, 1, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto chain = configuredChain(dryParams());
        VoiceParams muted = dryParams();
        muted.gain = 0.0;
        ASSERT_TRUE(chain->post(muted));
        std::vector<float> out(row.frames, 0.7f);
        EXPECT_FALSE(chain->process(std::span<const float>(voice.data(), row.voiceFrames),
                                    row.sources, out));
        EXPECT_EQ(out, std::vector<float>(row.frames, 0.0f));
        // The record is still waiting: six more fit, a seventh does not.
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(chain->post(muted));
        }
        EXPECT_FALSE(chain->post(muted));
        // The next valid block takes them all.
        run(*chain, voice, {}, kBlock);
        EXPECT_TRUE(chain->post(muted));
    }

    VoiceChain unconfigured;
    std::vector<float> out(kBlock, 0.7f);
    EXPECT_FALSE(unconfigured.process(voice, {}, out));
    EXPECT_EQ(out, std::vector<float>(kBlock, 0.0f));
}

TEST(VoiceChain, SevenRecordsWaitAndTheEighthIsRefusedUnchanged) {
    auto chain = configuredChain(dryParams());
    VoiceParams p = dryParams();
    for (int i = 1; i <= 7; ++i) {
        p.gain = 0.1 * i;
        EXPECT_TRUE(chain->post(p)) << i;
    }
    p.gain = 3.0;
    EXPECT_FALSE(chain->post(p));

    // Records apply in order; the last one applied is the seventh (gain 0.7).
    const auto out = run(*chain, constant(4800, 0.5f), {}, 4800);
    EXPECT_FLOAT_EQ(out.back(), 0.5f * 0.7f);
    EXPECT_TRUE(chain->post(p));
}

TEST(VoiceChain, WithoutVoiceTheSoundsStillPlayOneLookAheadLate) {
    auto chain = configuredChain(VoiceParams{});
    std::vector<float> impulse(kBlock * 2, 0.0f);
    impulse[10] = 0.5f;
    Sound pad{constant(kBlock * 2, 0.25f), 3, false};
    const auto out = run(*chain, {}, {pad, Sound{impulse, 7, false}}, kBlock * 3);
    for (std::size_t i = 0; i < kDelay; ++i) {
        ASSERT_EQ(out[i], 0.0f) << i;
    }
    EXPECT_EQ(out[kDelay + 10], 0.75f);
    for (std::size_t i = kDelay; i < kBlock * 2 + kDelay; ++i) {
        if (i != kDelay + 10) {
            ASSERT_EQ(out[i], 0.25f) << i;
        }
    }
    EXPECT_EQ(out.back(), 0.0f);
    EXPECT_EQ(chain->status().outputPeak, 0.25f);
}

TEST(VoiceChain, MicOffLeavesTheSoundsAndSwitchingBackStartsTheVoiceAfresh) {
    VoiceParams p;
    p.bands[1].gainDb = 12.0;  // keeps filter memory that must be cleared
    std::vector<float> voice(9600);
    for (std::size_t i = 0; i < voice.size(); ++i) {
        voice[i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(i)));
    }

    auto chain = configuredChain(p);
    // Speak with a ducking sound so that gate, equalizer and duck gain all hold state.
    run(*chain, voice, {Sound{constant(4800, 0.0f), 0, true}}, 4800);

    VoiceParams off = p;
    off.micOn = 0;
    ASSERT_TRUE(chain->post(off));
    const auto soundsOnly = run(*chain, voice, {Sound{constant(960, 0.1f), 2, false}}, 1440);
    for (std::size_t i = 960; i < 1440; ++i) {
        ASSERT_EQ(soundsOnly[i], i < 960 + kDelay ? 0.1f : 0.0f) << "the voice is gone: " << i;
    }

    ASSERT_TRUE(chain->post(p));
    const auto resumed = run(*chain, voice, {}, 9600);
    auto fresh = configuredChain(p);
    expectBitIdentical(resumed, run(*fresh, voice, {}, 9600));
}

TEST(VoiceChain, DuckingSinksIn5MsRecoversIn100MsAndSparesTheSounds) {
    auto chain = configuredChain(dryParams());
    const std::size_t duckFrames = 700;  // ends inside the second block
    const auto out =
        run(*chain, constant(9600, 0.8f), {Sound{constant(duckFrames, 0.1f), 9, true}}, 9600);
    double d = 1.0;
    for (std::size_t i = 0; i + kDelay < out.size(); ++i) {
        const bool ducking = i < duckFrames;
        d = ducking ? 0.25 + (d - 0.25) * std::exp(-1.0 / 240.0)
                    : 1.0 + (d - 1.0) * std::exp(-1.0 / 4800.0);
        const double expected = 0.8 * d + (ducking ? 0.1 : 0.0);
        ASSERT_NEAR(out[i + kDelay], expected, 2e-7) << i;
    }
    // Closed forms for the two time constants.
    EXPECT_NEAR(out[kDelay + 239], 0.8 * (0.25 + 0.75 * std::exp(-1.0)) + 0.1, 2e-7);
    const double atEnd = 0.25 + 0.75 * std::exp(-700.0 / 240.0);
    EXPECT_NEAR(out[kDelay + 699 + 4800], 0.8 * (1.0 - (1.0 - atEnd) * std::exp(-1.0)), 2e-7);
}

TEST(VoiceChain, GainAndSourceGainsGlideOver960Samples) {
    auto chain = configuredChain(dryParams());
    const std::vector<float> voice = constant(4800, 0.1f);
    const Sound pad{constant(4800, 0.2f), 5, false};
    run(*chain, voice, {pad}, kBlock);
    VoiceParams p = dryParams();
    p.gain = 3.0;
    p.sourceGains[5] = 2.0;
    p.sourceGains[6] = kNaN;  // falls back to 1: no change
    ASSERT_TRUE(chain->post(p));
    const auto out = run(*chain, voice, {pad}, 2400);
    for (std::size_t i = 0; i < 1200; ++i) {
        const double t = std::min(1.0, static_cast<double>(i + 1) / 960.0);
        ASSERT_NEAR(out[i + kDelay], 0.1 * (1.0 + 2.0 * t) + 0.2 * (1.0 + t), 1e-6) << i;
    }
}

TEST(VoiceChain, EffectsCrossfadeWithEqualPower) {
    // Gate wide open with flat bands: the processed voice equals the raw one, so the
    // weights sum to cos + sin. With the gate shut the processed voice is silent and
    // only the dry weight, cos, remains. Both together give cos^2 + sin^2 = 1.
    VoiceParams open;
    open.gateThresholdDb = -90.0;
    VoiceParams shut;
    shut.gateThresholdDb = 0.0;
    const std::vector<float> voice = constant(4800, 0.5f);
    for (const bool gateOpen : {true, false}) {
        const VoiceParams p = gateOpen ? open : shut;
        auto chain = configuredChain(p);
        run(*chain, voice, {}, 1920);
        VoiceParams off = p;
        off.effectsOn = 0;
        ASSERT_TRUE(chain->post(off));
        const auto out = run(*chain, voice, {}, 1440);
        for (std::size_t k = 0; k < 960; ++k) {
            const double pos = 1.0 - static_cast<double>(k + 1) / 960.0;
            const double dryWeight = std::cos(pos * kPi / 2.0);
            const double wetWeight = gateOpen ? std::sin(pos * kPi / 2.0) : 0.0;
            ASSERT_NEAR(out[k + kDelay], 0.5 * (dryWeight + wetWeight), 1e-6) << k;
        }
        EXPECT_EQ(out.back(), 0.5f) << "effects off: the raw voice times gain";
    }
}

TEST(VoiceChain, LimiterHoldsFullScaleWithGain4) {
    VoiceParams p = dryParams();
    p.gain = 4.0;
    auto chain = configuredChain(p);
    std::vector<float> voice(24000);
    for (std::size_t i = 0; i < voice.size(); ++i) {
        voice[i] =
            static_cast<float>(std::sin(2.0 * kPi * 440.0 * static_cast<double>(i) / 48000.0));
    }
    std::vector<float> out(voice.size());
    for (std::size_t start = 0; start < voice.size(); start += kBlock) {
        const auto block = std::span<float>(out).subspan(start, kBlock);
        ASSERT_TRUE(
            chain->process(std::span<const float>(voice).subspan(start, kBlock), {}, block));
        float blockPeak = 0.0f;
        for (float y : block) {
            ASSERT_LE(std::fabs(y), 1.0f);
            blockPeak = std::max(blockPeak, std::fabs(y));
        }
        EXPECT_EQ(chain->status().outputPeak, blockPeak);
    }
    // Scaled, not clipped: the output is the sine itself (gain 4 times about 1/4), where
    // a clamp would give flat tops at 1. The first look-ahead is the gain's ramp down.
    for (std::size_t i = kDelay; i + kDelay < voice.size(); ++i) {
        ASSERT_NEAR(out[i + kDelay], voice[i], 1e-3) << i;
    }
}

TEST(VoiceChain, NonFiniteParametersFallBackAndNonFiniteSamplesCountAsSilence) {
    VoiceParams broken;
    broken.gateThresholdDb = kNaN;
    broken.gateHysteresisDb = kNaN;
    broken.gateAttackMs = kNaN;
    broken.gateHoldMs = kNaN;
    broken.gateReleaseMs = kNaN;
    for (EqBand& b : broken.bands) {
        b.gainDb = kNaN;
        b.q = kNaN;
    }
    broken.gain = kNaN;
    broken.duckAmount = kNaN;
    broken.pitchSemitones = kNaN;
    broken.formantSemitones = kNaN;
    broken.sourceGains.fill(kNaN);

    std::vector<float> voice(4800), cleanVoice(4800);
    std::vector<float> sound(4800), cleanSound(4800);
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < voice.size(); ++i) {
        const float x = static_cast<float>(0.3 * std::sin(0.02 * static_cast<double>(i)));
        // Non-finite samples, and magnitudes below 1e-30, count as 0.
        const bool bad = i % 97 == 13;
        const bool tiny = i % 97 == 50;
        voice[i] = bad ? std::numeric_limits<float>::quiet_NaN() : (tiny ? 1e-31f : x);
        cleanVoice[i] = bad || tiny ? 0.0f : x;
        sound[i] = bad ? -inf : (tiny ? -1e-35f : 0.5f * x);
        cleanSound[i] = bad || tiny ? 0.0f : 0.5f * x;
    }

    // Configured with the broken record, and given it through the queue.
    auto configuredBroken = configuredChain(broken);
    auto postedBroken = configuredChain(VoiceParams{});
    ASSERT_TRUE(postedBroken->post(broken));
    auto reference = configuredChain(VoiceParams{});
    const auto expected = run(*reference, cleanVoice, {Sound{cleanSound, 1, true}}, 4800);
    expectBitIdentical(run(*configuredBroken, voice, {Sound{sound, 1, true}}, 4800), expected);
    expectBitIdentical(run(*postedBroken, voice, {Sound{sound, 1, true}}, 4800), expected);
}

// Words of distinct sample values with pauses between them: where the output is the
// untouched voice, each of its samples names the input sample it came from.
TEST(VoiceChain, EffectsAndShiftTogglesNeitherDropNorRepeatTheVoice) {
    constexpr std::size_t kWord = 14400, kPause = 9600, kShifterLatency = 3840;
    std::vector<float> voice;
    for (int w = 0; w < 6; ++w) {
        for (std::size_t n = 0; n < kWord; ++n) {
            const double golden = 0.6180339887498949 * static_cast<double>(voice.size());
            voice.push_back(static_cast<float>(0.1 + 0.3 * (golden - std::floor(golden))));
        }
        voice.insert(voice.end(), kPause, 0.0f);
    }
    VoiceParams p;
    p.pitchSemitones = 5.0;
    auto chain = configuredChain(p);
    std::vector<float> out(voice.size());
    const std::size_t period = kWord + kPause;
    const std::size_t effectsOffAt = period + 4800;  // mid-word, shift heard
    const std::size_t shiftOffAt = 2 * period + 4800;
    for (std::size_t start = 0; start < voice.size(); start += kBlock) {
        if (start == effectsOffAt) {
            ASSERT_EQ(chain->status().shifterLatencySamples, 3840);
            VoiceParams dry = p;
            dry.effectsOn = 0;
            chain->post(dry);
        } else if (start == shiftOffAt) {
            VoiceParams dry = p;
            dry.effectsOn = 0;
            dry.pitchSemitones = 0.0;
            chain->post(dry);
        }
        ASSERT_TRUE(chain->process(std::span<const float>(voice).subspan(start, kBlock), {},
                                   std::span<float>(out).subspan(start, kBlock)));
    }
    // Once the effects crossfade is over, the untouched voice goes on from the moment the
    // shifted one had reached: a shifter latency late, to the end of the word and beyond
    // the withdrawn shift, which gives its delay back in the next pause only.
    const std::size_t late = kDelay + kShifterLatency;
    for (std::size_t n = effectsOffAt + kRampSamples + kDelay; n < 3 * period - kPause + late;
         ++n) {
        ASSERT_EQ(out[n], voice[n - late]) << n;
    }
    for (std::size_t n = 3 * period + kDelay; n < voice.size(); ++n) {
        ASSERT_EQ(out[n], voice[n - kDelay]) << n;
    }
    EXPECT_EQ(chain->status().shifterLatencySamples, 0);
}

TEST(VoiceChain, ProcessAllocatesNothingAndMakesNoSystemCall) {
    VoiceParams p;
    p.pitchSemitones = 5.0;
    auto chain = configuredChain(p);
    std::vector<float> voice(kBlock, 0.3f);
    std::vector<float> pad(kBlock, 0.1f);
    std::vector<MixSource> sources;
    for (std::size_t s = 0; s < 8; ++s) {
        sources.push_back({pad.data(), kBlock - 40 * s, s * 4, s % 2 == 0});
    }
    std::vector<float> out(kBlock);
    VoiceParams dry = p;
    dry.effectsOn = 0;
    VoiceParams micOff = p;
    micOff.micOn = 0;
    VoiceParams shiftOff;
    std::vector<std::int64_t> latencies;
    latencies.reserve(64);

    const auto report = vellantro::testing::runRealtimeProbe([&] {
        for (int block = 0; block < 60; ++block) {
            if (block == 20) {
                chain->post(dry);
            } else if (block == 24) {
                chain->post(micOff);
                chain->post(p);
            } else if (block == 34) {
                chain->post(shiftOff);
            }
            chain->process(voice, sources, out);
            chain->process({}, sources, out);
            latencies.push_back(chain->status().shifterLatencySamples);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << "first trapped call " << report.firstSyscall;
    ASSERT_EQ(latencies.size(), 60u);
    EXPECT_EQ(*std::max_element(latencies.begin(), latencies.end()), 3840)
        << "the shifter's delay is taken in the voiceless blocks";
    EXPECT_EQ(latencies.back(), 0) << "and given back after the shift is withdrawn";
}

}  // namespace
}  // namespace vellantro::dsp
