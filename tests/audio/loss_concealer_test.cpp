// LossConcealer: the stand-in continues the waveform, fades to silence and joins the
// real samples without a step; its period search finds the voice's pitch.
#include "audio/loss_concealer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vellantro::audio {
namespace {

constexpr double kRate = 48000.0;

std::vector<std::int16_t> tone(double hz, double amplitude, std::size_t from, std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz *
                                             static_cast<double>(from + i) / kRate)));
    }
    return v;
}

// Largest difference between neighbouring samples: a click is a step far above what
// the tone itself does from one sample to the next.
int largestStep(const std::vector<std::int16_t>& v) {
    int step = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        step = std::max(step, std::abs(int{v[i]} - int{v[i - 1]}));
    }
    return step;
}

TEST(LossConcealerTest, FindsThePitchPeriod) {
    for (const double hz : {80.0, 150.0, 220.0, 440.0}) {
        SCOPED_TRACE(hz);
        LossConcealer c;
        const auto history = tone(hz, 12000.0, 0, 2000);
        c.observe(history.data(), history.size());
        std::vector<std::int16_t> out(10);
        c.conceal(out.data(), out.size());
        EXPECT_NEAR(static_cast<double>(c.period()), kRate / hz, 1.5);
    }
}

// A lost 10 ms datagram in a steady tone, with the real tone back afterwards: the
// stand-in starts as the tone itself, fades, and the join has no step a zero-filled
// hole would have.
TEST(LossConcealerTest, LostDatagramIsBridgedWithoutAClick) {
    constexpr double kHz = 440.0;
    constexpr double kAmplitude = 16000.0;
    const int toneStep =
        static_cast<int>(std::ceil(2.0 * std::numbers::pi * kHz / kRate * kAmplitude));
    for (const std::size_t lost : {std::size_t{48}, std::size_t{480}, std::size_t{1440}}) {
        SCOPED_TRACE(lost);
        LossConcealer c;
        std::vector<std::int16_t> played = tone(kHz, kAmplitude, 0, 4800);
        c.observe(played.data(), played.size());
        std::vector<std::int16_t> standIn(lost);
        c.conceal(standIn.data(), lost);
        EXPECT_TRUE(c.concealing());
        std::vector<std::int16_t> real = tone(kHz, kAmplitude, 4800 + lost, 960);
        c.admit(real.data(), real.size());
        EXPECT_FALSE(c.concealing());

        // The first stand-in millisecond is the tone's own continuation.
        const auto expected = tone(kHz, kAmplitude, 4800, std::min<std::size_t>(lost, 48));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(standIn[i], expected[i], 0.1 * kAmplitude) << i;
        }
        std::vector<std::int16_t> all(played.end() - 480, played.end());
        all.insert(all.end(), standIn.begin(), standIn.end());
        all.insert(all.end(), real.begin(), real.end());
        EXPECT_LE(largestStep(all), 2 * toneStep);
    }
}

TEST(LossConcealerTest, LongHoleFadesToSilenceAndFadesBackIn) {
    LossConcealer c;
    const auto played = tone(200.0, 20000.0, 0, 4800);
    c.observe(played.data(), played.size());
    std::vector<std::int16_t> standIn(4800);
    c.conceal(standIn.data(), 2400);  // two calls continue one concealment
    c.conceal(standIn.data() + 2400, 2400);
    const auto tail =
        std::vector<std::int16_t>(standIn.begin() + LossConcealer::kFadeOutFrames, standIn.end());
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](std::int16_t s) { return s == 0; }));
    // Back from silence: a fade-in over the cross-fade, not a jump to full level.
    auto real = tone(200.0, 20000.0, 9600, 480);
    const std::int16_t firstReal = real[1];
    c.admit(real.data(), real.size());
    EXPECT_LT(std::abs(int{real[1]}), std::abs(int{firstReal}) / 10 + 1);
    std::vector<std::int16_t> joined(standIn.end() - 10, standIn.end());
    joined.insert(joined.end(), real.begin(), real.end());
    EXPECT_LE(largestStep(joined), 1000);
}

// A cut (conceal with no samples) makes the next real samples join the last ones
// smoothly even when they do not belong together.
TEST(LossConcealerTest, CutJoinsUnrelatedAudioSmoothly) {
    LossConcealer c;
    const auto before = tone(300.0, 15000.0, 0, 2040);  // ends near a trough
    c.observe(before.data(), before.size());
    c.conceal(nullptr, 0);
    auto after = tone(300.0, -15000.0, 2040, 480);  // inverted: starts near a crest
    const int rawStep = std::abs(int{after[0]} - int{before.back()});
    c.admit(after.data(), after.size());
    std::vector<std::int16_t> joined(before.end() - 100, before.end());
    joined.insert(joined.end(), after.begin(), after.end());
    EXPECT_GT(rawStep, 20000);
    EXPECT_LE(largestStep(joined), 1200);
}

}  // namespace
}  // namespace vellantro::audio
