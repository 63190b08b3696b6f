// Automatic level: quiet and loud talkers brought near the target within the gain's
// range, a gain that holds through pauses, and the chain running it without allocating.
#include "dsp/auto_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/voice_chain.h"
#include "support/realtime_probe.h"

namespace vellantro::dsp {
namespace {

constexpr double kRate = 48000.0;

// Speech-like: 200 ms syllables of a 180 Hz tone with 100 ms gaps, at `rmsDb` over the
// syllables, for `seconds`; silence when `rmsDb` is below -200.
std::vector<double> talker(double rmsDb, double seconds) {
    const std::size_t n = static_cast<std::size_t>(seconds * kRate);
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, rmsDb / 20.0);
    std::vector<double> x(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 14400 < 9600) {
            x[i] = amplitude * std::sin(2.0 * std::numbers::pi * 180.0 * i / kRate);
        }
    }
    return x;
}

// RMS in dB of `y` over the syllables of the last `seconds`.
double syllableLevelDb(const std::vector<double>& y, double seconds) {
    double e = 0;
    std::size_t count = 0;
    for (std::size_t i = y.size() - static_cast<std::size_t>(seconds * kRate); i < y.size(); ++i) {
        if (i % 14400 < 9600) {
            e += y[i] * y[i];
            ++count;
        }
    }
    return 10.0 * std::log10(e / static_cast<double>(count));
}

TEST(AutoLevel, BringsQuietAndLoudTalkersNearTheTargetWithinItsRange) {
    struct Row {
        double inDb;
        double outDb;  // where the gain's range lets it end
    };
    for (const Row row :
         {Row{-40.0, AutoLevel::kTargetDb}, Row{-14.0, AutoLevel::kTargetDb},
          Row{-46.0, -46.0 + AutoLevel::kMaxGainDb}, Row{-4.0, -4.0 + AutoLevel::kMinGainDb}}) {
        SCOPED_TRACE(row.inDb);
        AutoLevel level;
        level.reset();
        const std::vector<double> in = talker(row.inDb, 16.0);
        std::vector<double> out(in.size());
        double lowest = 1e9, highest = -1e9;  // the gain over the last 4 s
        for (std::size_t i = 0; i < in.size(); ++i) {
            out[i] = level.apply(in[i]);
            if (i + 4 * 48000 >= in.size()) {
                lowest = std::min(lowest, level.gainDb());
                highest = std::max(highest, level.gainDb());
            }
        }
        EXPECT_NEAR(syllableLevelDb(out, 2.0), row.outDb, 1.5);
        EXPECT_LE(highest - lowest, 1.0) << "settled, it does not pump with the syllables";
    }
}

TEST(AutoLevel, HoldsItsGainThroughPausesAndBelowTheSpeechFloor) {
    AutoLevel level;
    level.reset();
    for (const double s : talker(-35.0, 3.0)) {
        level.apply(s);
    }
    const double during = level.gainDb();
    ASSERT_GT(during, 5.0) << "it was raising a quiet talker";
    for (const double s : talker(-300.0, 4.0)) {  // a long pause
        level.apply(s);
    }
    EXPECT_DOUBLE_EQ(level.gainDb(), during);
    for (const double s : talker(AutoLevel::kSpeechFloorDb - 10.0, 4.0)) {  // a faint hum
        level.apply(s);
    }
    EXPECT_DOUBLE_EQ(level.gainDb(), during);
}

TEST(AutoLevel, ChainLevelsTheVoiceWithoutAllocatingOrCallingTheSystem) {
    VoiceParams params;
    params.effectsOn = 0;
    params.autoLevelOn = 1;
    auto chain = std::make_unique<VoiceChain>();
    chain->configure(params);
    std::vector<double> voiceDouble = talker(-38.0, 12.0);
    std::vector<float> voice(voiceDouble.begin(), voiceDouble.end());
    std::vector<float> out(voice.size());
    VoiceParams off = params;
    off.autoLevelOn = 0;
    constexpr std::size_t kBlock = 480;
    const std::size_t blocks = voice.size() / kBlock;
    const auto report = vellantro::testing::runRealtimeProbe([&] {
        for (std::size_t block = 0; block < blocks; ++block) {
            if (block == blocks - 10) {
                chain->post(off);
            } else if (block == blocks - 5) {
                chain->post(params);
            }
            chain->process(std::span<const float>(voice).subspan(block * kBlock, kBlock), {},
                           std::span<float>(out).subspan(block * kBlock, kBlock));
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << "first: " << report.firstSyscall;
    // Before the switch: a second of syllables near the target, one limiter look-ahead late.
    std::vector<double> settled(
        out.begin() + static_cast<std::ptrdiff_t>(240),
        out.begin() + static_cast<std::ptrdiff_t>((blocks - 10) * kBlock) + 240);
    EXPECT_NEAR(syllableLevelDb(settled, 1.0), AutoLevel::kTargetDb, 1.5);
}

// The level is the talker's, not a word's tail: muting the microphone is a pause it holds
// through, so a quiet talker is as loud right after unmuting as before.
TEST(AutoLevel, ChainKeepsTheLevelThroughAMute) {
    VoiceParams params;
    params.effectsOn = 0;
    params.autoLevelOn = 1;
    VoiceParams muted = params;
    muted.micOn = 0;
    auto chain = std::make_unique<VoiceChain>();
    chain->configure(params);
    const std::vector<double> voiceDouble = talker(-38.0, 12.0);
    const std::vector<float> voice(voiceDouble.begin(), voiceDouble.end());
    std::vector<float> out(voice.size());
    constexpr std::size_t kBlock = 480;
    const std::size_t blocks = voice.size() / kBlock;
    for (std::size_t block = 0; block < blocks; ++block) {
        if (block == blocks - 150) {  // 10.5 s in, when the gain has settled
            chain->post(muted);
        } else if (block == blocks - 130) {  // 200 ms later
            chain->post(params);
        }
        chain->process(std::span<const float>(voice).subspan(block * kBlock, kBlock), {},
                       std::span<float>(out).subspan(block * kBlock, kBlock));
    }
    // The last second after unmuting, one limiter look-ahead late.
    const std::vector<double> after(out.begin() + 240, out.begin() + blocks * kBlock);
    EXPECT_NEAR(syllableLevelDb(after, 1.0), AutoLevel::kTargetDb, 1.5);
}

}  // namespace
}  // namespace vellantro::dsp
