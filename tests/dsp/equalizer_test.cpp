// Equalizer: cookbook band design, the stability test, 960-sample glides, load vs update.
#include "dsp/equalizer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp/param_ramp.h"

namespace vellantro::dsp {
namespace {

// Checks the equalizer from its coefficient formulas up to its output. Designed coefficients are
// compared with values worked out here and put through the stability test; then whole equalizers
// are fed sines, noise or silence. A load takes effect at once, while an update sets a target that
// each processed sample moves towards, so the tests count samples between an update and the
// section state they inspect. Two equalizers with the same settings run side by side where block
// and single-sample processing, or bad and silent input, must agree.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::array<EqBand, kEqBandCount> flatBands() {
    return kInitialEqBands;
}

std::array<EqBand, kEqBandCount> boostAt1kHz(double gainDb) {
    auto bands = flatBands();
    bands[2].gainDb = gainDb;
    return bands;
}

// Level in dB of a 1 kHz sine after `eq`, measured once the glide and the transient are over.
double levelOf1kHzSineDb(Equalizer& eq, long& n) {
    const double w = 2.0 * kPi * 1000.0 / kSampleRateHz;
    // These 9600 samples are ten glides long. The caller's n keeps counting across calls, so the
    // sine goes on without a phase jump when the gain is changed between two measurements.
    for (int i = 0; i < 9600; ++i, ++n) {
        eq.process(0.5 * std::sin(w * static_cast<double>(n)));
    }
    // 100 whole periods: the mean square of the input sine is exactly 0.125.
    double sumSquares = 0.0;
    for (int i = 0; i < 4800; ++i, ++n) {
        const double y = eq.process(0.5 * std::sin(w * static_cast<double>(n)));
        sumSquares += y * y;
    }
    // A gain of 18 dB raises the mean square from 0.125 to about 7.89, a ratio of 63.1, and ten
    // times its logarithm gives 18 again.
    return 10.0 * std::log10(sumSquares / 4800.0 / 0.125);
}

TEST(Equalizer, FlatOrAbsentBandsPassTheInputExactly) {
    auto absent = flatBands();
    for (EqBand& b : absent) {
        // The gain is set on purpose: a band marked absent must have no effect even with 9 dB in
        // it.
        b.gainDb = 9.0;
        b.present = 0;
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const auto& bands : {flatBands(), absent}) {
        Equalizer eq;
        eq.load(bands);
        for (int i = 0; i < 2000; ++i) {
            const double x = dist(rng);
            // Exact equality holds only if flat bands run with unity coefficients; a filter that
            // is merely flat in theory would leave rounding errors.
            ASSERT_EQ(eq.process(x), x);
        }
    }
}

TEST(Equalizer, BoostOf18DbAtItsCentreAfterTheGlide) {
    Equalizer eq;
    eq.load(flatBands());
    long n = 0;
    EXPECT_NEAR(levelOf1kHzSineDb(eq, n), 0.0, 0.01);

    eq.update(boostAt1kHz(18.0));
    // No sample has been processed since the update, so the whole glide is still ahead.
    EXPECT_EQ(eq.section(2).remaining, 960u);
    EXPECT_NEAR(levelOf1kHzSineDb(eq, n), 18.0, 0.02);
    EXPECT_EQ(eq.section(2).current, designPeakingBand(boostAt1kHz(18.0)[2]));

    // The same band cut by 18 dB.
    eq.update(boostAt1kHz(-18.0));
    EXPECT_NEAR(levelOf1kHzSineDb(eq, n), -18.0, 0.02);
}

TEST(Equalizer, CookbookCoefficientsAndClamps) {
    const BiquadCoefficients c = designPeakingBand({1000.0, 18.0, 0.707, 1});
    // Here a is the square root of the linear gain, about 2.82 for 18 dB. It multiplies alpha
    // above and divides it below, so the gain at the centre is a squared, about 7.94.
    const double a = std::pow(10.0, 18.0 / 40.0);
    const double w0 = 2.0 * kPi * 1000.0 / 48000.0;
    const double alpha = std::sin(w0) / (2.0 * 0.707);
    const double a0 = 1.0 + alpha / a;
    EXPECT_DOUBLE_EQ(c.b0, (1.0 + alpha * a) / a0);
    EXPECT_DOUBLE_EQ(c.b1, -2.0 * std::cos(w0) / a0);
    EXPECT_DOUBLE_EQ(c.b2, (1.0 - alpha * a) / a0);
    EXPECT_DOUBLE_EQ(c.a1, c.b1);
    EXPECT_DOUBLE_EQ(c.a2, (1.0 - alpha / a) / a0);

    struct Clamp {
        EqBand given;
        EqBand same;
    };
    // Each row pairs a given band with one that must produce the same coefficients. Out-of-range
    // values move to the nearest limit, such as 5 Hz to 20 Hz. A NaN frequency or Q takes a
    // default, while a NaN gain switches the band off. An absent band's other fields don't matter.
    const Clamp clamps[] = {
        {{5.0, 6.0, 1.0, 1}, {20.0, 6.0, 1.0, 1}},
        {{30000.0, 6.0, 1.0, 1}, {20000.0, 6.0, 1.0, 1}},
        {{kNaN, 6.0, 1.0, 1}, {1000.0, 6.0, 1.0, 1}},
        {{500.0, 40.0, 1.0, 1}, {500.0, 18.0, 1.0, 1}},
        {{500.0, 6.0, kNaN, 1}, {500.0, 6.0, 0.707, 1}},
        {{500.0, 6.0, 0.01, 1}, {500.0, 6.0, 0.1, 1}},
        {{500.0, kNaN, 1.0, 1}, {500.0, 0.0, 1.0, 0}},
        {{500.0, 12.0, 1.0, 0}, {1000.0, 0.0, 0.707, 0}},
    };
    for (const Clamp& k : clamps) {
        EXPECT_EQ(designPeakingBand(k.given), designPeakingBand(k.same))
            << k.given.frequencyHz << " Hz " << k.given.gainDb << " dB Q " << k.given.q;
    }
    // At 0 dB the formula would give equal but nonzero b and a terms that only cancel in theory,
    // so the exact unity result has to be a case of its own.
    EXPECT_EQ(designPeakingBand({500.0, 0.0, 3.0, 1}), BiquadCoefficients{});
}

TEST(Equalizer, StabilityTestRejectsPolesOnOrOutsideTheCircle) {
    struct Row {
        BiquadCoefficients c;
        bool stable;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The stable region is |a2| < 1 with 1 + a1 + a2 and 1 - a1 + a2 both positive. The double
    // pole at 0.9 passes with 1 - 1.8 + 0.81 = 0.01. An a2 just short of 1 is refused, so the test
    // keeps a small margin.
    const Row rows[] = {
        {{}, true},
        {designPeakingBand({1000.0, 18.0, 0.707, 1}), true},
        {{1.0, 0.0, 0.0, 0.0, 0.9999999999}, false},  // |a2| at the limit
        {{1.0, 0.0, 0.0, 0.0, -1.5}, false},
        {{1.0, 0.0, 0.0, -1.9, 0.9}, false},  // 1 + a1 + a2 = 0: pole at z = 1
        {{1.0, 0.0, 0.0, 1.9, 0.9}, false},   // 1 - a1 + a2 = 0: pole at z = -1
        {{1.0, 0.0, 0.0, -1.8, 0.81}, true},  // double pole at 0.9
        {{kNaN, 0.0, 0.0, 0.0, 0.0}, false},
        {{1.0, inf, 0.0, 0.0, 0.0}, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(isStableBiquad(r.c), r.stable) << r.c.a1 << " " << r.c.a2;
    }
    // Every design over the clamped ranges passes, down to 20 Hz at Q 10.
    for (double f : {20.0, 21.0, 100.0, 1000.0, 19000.0, 20000.0}) {
        for (double g : {-18.0, -0.5, 0.5, 18.0}) {
            for (double q : {0.1, 0.707, 10.0}) {
                const BiquadCoefficients c = designPeakingBand({f, g, q, 1});
                EXPECT_TRUE(isStableBiquad(c));
                // Unity is stable as well, so a design that came out as unity would pass the check
                // above unnoticed.
                EXPECT_NE(c, BiquadCoefficients{}) << f << " " << g << " " << q;
            }
        }
    }
}

TEST(Equalizer, UpdateGlidesOver960SamplesAndRestartsFromWhereItIs) {
    Equalizer eq;
    eq.load(flatBands());
    const BiquadCoefficients boost = designPeakingBand(boostAt1kHz(12.0)[2]);
    eq.update(boostAt1kHz(12.0));
    for (int i = 0; i < 959; ++i) {
        eq.process(0.0);
    }
    EXPECT_EQ(eq.section(2).remaining, 1u);
    // The glide is linear and starts at unity, where b0 is 1. The tolerance allows for rounding in
    // the steps.
    EXPECT_NEAR(eq.section(2).current.b0, 1.0 + (boost.b0 - 1.0) * 959.0 / 960.0, 1e-12);
    eq.process(0.0);
    EXPECT_EQ(eq.section(2).current, boost) << "the last step lands on the target exactly";

    // Halfway into a second glide the frequency changes: the new glide starts at the
    // halfway point and runs 960 samples again.
    auto moved = boostAt1kHz(-6.0);
    eq.update(moved);
    for (int i = 0; i < 480; ++i) {
        eq.process(0.0);
    }
    const BiquadCoefficients halfway = eq.section(2).current;
    moved[2].frequencyHz = 2000.0;
    const BiquadCoefficients target = designPeakingBand(moved[2]);
    eq.update(moved);
    // An update changes the target and the count, never the current coefficients, so there is no
    // jump in the filter.
    EXPECT_EQ(eq.section(2).current, halfway);
    EXPECT_EQ(eq.section(2).remaining, 960u);
    eq.process(0.0);
    EXPECT_NEAR(eq.section(2).current.a1, halfway.a1 + (target.a1 - halfway.a1) / 960.0, 1e-15);
    // With the sample above these make 959 steps, one short of the target.
    for (int i = 0; i < 958; ++i) {
        eq.process(0.0);
    }
    EXPECT_NE(eq.section(2).current, target);
    eq.process(0.0);
    EXPECT_EQ(eq.section(2).current, target);

    // Asking again for the target already set leaves everything settled.
    eq.update(moved);
    // A repeated target must not start another 960-sample glide.
    EXPECT_EQ(eq.section(2).remaining, 0u);
    for (std::size_t s : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(eq.section(s).current, BiquadCoefficients{});
    }
}

TEST(Equalizer, LoadSwitchesAtOnceWhileUpdateKeepsTheMemory) {
    Equalizer eq;
    eq.load(boostAt1kHz(12.0));
    for (int i = 0; i < 100; ++i) {
        eq.process(std::sin(0.3 * i));
    }
    // This is a copy, since the update and load below change the section itself. The nonzero y1
    // makes sure that the later comparisons of kept and cleared memory mean something.
    const Equalizer::Section before = eq.section(2);
    ASSERT_NE(before.y1, 0.0);

    auto removed = boostAt1kHz(12.0);
    removed[2].present = 0;
    eq.update(removed);  // a removed band glides to unity
    EXPECT_EQ(eq.section(2).remaining, 960u);
    EXPECT_EQ(eq.section(2).current, before.current);
    EXPECT_EQ(eq.section(2).target, BiquadCoefficients{});
    EXPECT_EQ(eq.section(2).x1, before.x1);
    EXPECT_EQ(eq.section(2).y1, before.y1);

    eq.load(removed);  // loading cuts the glide short and clears the memory
    const Equalizer::Section& after = eq.section(2);
    EXPECT_EQ(after.remaining, 0u);
    EXPECT_EQ(after.current, BiquadCoefficients{});
    EXPECT_EQ(after.x1, 0.0);
    EXPECT_EQ(after.x2, 0.0);
    EXPECT_EQ(after.y1, 0.0);
    EXPECT_EQ(after.y2, 0.0);
    EXPECT_EQ(eq.process(0.25), 0.25);
}

TEST(Equalizer, BlocksGiveTheSameBitsAsSingleSamples) {
    Equalizer single;
    Equalizer block;
    auto bands = flatBands();
    bands[1].gainDb = 7.5;
    bands[4].present = 0;
    single.load(bands);
    block.load(bands);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> samples;
    // Uneven block sizes, glides started between blocks, non-finite and signed-zero input.
    const std::size_t sizes[] = {480, 1, 2, 333, 4096, 7, 960, 480};
    for (std::size_t b = 0; b < std::size(sizes); ++b) {
        // The glide started before block 2 covers blocks of 2 and 333 samples and ends 625 samples
        // into the next one. The glide started before block 5 takes 7 samples there and ends 7
        // before the end of block 6. Both thus cross block borders and finish inside a block.
        if (b == 2 || b == 5) {
            bands[2].gainDb = b == 2 ? -12.0 : 0.0;
            bands[1].frequencyHz = b == 2 ? 300.0 : 5000.0;
            single.update(bands);
            block.update(bands);
        }
        samples.resize(sizes[b]);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = i % 50 == 3 ? kNaN : (i % 50 == 4 ? -0.0 : dist(rng));
        }
        std::vector<double> expected;
        // The single-sample results are collected first because processBlock overwrites the
        // samples in place.
        for (double x : samples) {
            expected.push_back(single.process(x));
        }
        block.processBlock(samples);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Comparing bits tells -0.0 from 0.0, which == does not.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(samples[i]),
                      std::bit_cast<std::uint64_t>(expected[i]))
                << "block " << b << " sample " << i;
        }
    }
}

TEST(Equalizer, NonFiniteInputCountsAsSilence) {
    Equalizer fed;
    Equalizer reference;
    fed.load(boostAt1kHz(18.0));
    reference.load(boostAt1kHz(18.0));
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 200; ++i) {
        // Every third sample is bad, alternating between NaN at odd and minus infinity at even
        // positions. The good samples in between matter too: a NaN kept in the filter's memory
        // would spoil the outputs after it.
        const bool bad = i % 3 == 1;
        const double x = std::sin(0.1 * i);
        const double y = fed.process(bad ? (i % 2 ? kNaN : -inf) : x);
        ASSERT_EQ(y, reference.process(bad ? 0.0 : x)) << "sample " << i;
    }
}

}  // namespace
}  // namespace vellantro::dsp
