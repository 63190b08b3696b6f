// The phase vocoder's band loops at every vector level against the scalar reference, on
// random bands with fractional input positions, positions past both edges and NaN, and
// band counts that leave a tail after the last whole vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp/phase_vocoder_kernels.h"
#include "dsp/simd_level.h"

namespace vellantro::dsp {
namespace {

// Feeds seeded pseudo-random buffers to the scalar kernels, then to the kernels of each vector
// level that bestSimdLevel() admits, and compares the results. Equal seeds give equal buffers, so
// the levels start from the same data and a failure can be repeated. Buffers that a kernel changes
// are built or copied anew per level, since leftovers of one run would spoil the next comparison.
// Float results may differ by a small share of the largest reference value, while the peak search
// must agree exactly and its scalar result is also checked band by band.
std::vector<float> uniform(std::size_t n, float low, float high, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// (inputBin, freqGrad) pairs: mostly a stretched band ramp with jitter, some positions
// outside [-2, count + 2] and a NaN, some negative gradients.
std::vector<float> mapFor(std::size_t count, unsigned seed) {
    // Two jitter values per band, one for the position and one for the gradient, so the two vary
    // independently.
    const std::vector<float> jitter = uniform(2 * count, -0.5f, 0.5f, seed);
    std::vector<float> map(2 * count);
    for (std::size_t b = 0; b < count; ++b) {
        // Band 0 lands between -3.5 and -2.5, before the first band, and band 10 between 3.5 and
        // 4.5.
        map[2 * b] = 0.7f * static_cast<float>(b) - 3.0f + jitter[2 * b];
        // Jitter from -0.5 to 0.5 becomes a gradient from 0 to 2.
        map[2 * b + 1] = 1.0f + 2.0f * jitter[2 * b + 1];
    }
    // The last bands get fixed positions around the upper edge. With 37 bands these are 42 (far
    // outside), 36.75 (past the last band, 36, but less than one band away) and 35.5 (between the
    // last two bands). The unsigned indices need a count of at least 3, and from 7 on the NaN
    // below falls on a band of its own.
    map[2 * (count - 1)] = static_cast<float>(count) + 5.0f;
    map[2 * (count - 2)] = static_cast<float>(count) - 0.25f;
    map[2 * (count - 3)] = static_cast<float>(count) - 1.5f;
    map[2 * (count / 2)] = std::numeric_limits<float>::quiet_NaN();
    return map;
}

// Divides the largest absolute difference by the largest reference magnitude, so values near zero
// don't inflate the result: {2, -4} against {2, -3.9} gives 0.1 / 4 = 0.025. An all-zero reference
// gives 0 / 0, a NaN, which fails EXPECT_LT instead of passing unnoticed. The second vector must
// be at least as long as the first.
float relativeGap(const std::vector<float>& expected, const std::vector<float>& actual) {
    float gap = 0.0f, largest = 0.0f;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        gap = std::max(gap, std::abs(expected[i] - actual[i]));
        largest = std::max(largest, std::abs(expected[i]));
    }
    return gap / largest;
}

std::vector<SimdLevel> vectorLevels() {
    std::vector<SimdLevel> levels;
    for (const auto level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        // Relies on SimdLevel's enumerators being ordered from least to most capable. If neither
        // level qualifies the list is empty, and the tests' vector loops compare nothing.
        if (level <= bestSimdLevel()) {
            levels.push_back(level);
        }
    }
    return levels;
}

// Start data for one kernel run. Buffers of 2 * count hold a pair of floats per band, the others
// one float. Each random buffer has its own seed, so mixing up two of them in a kernel changes the
// result.
struct Bands {
    std::vector<float> map, energy, input, prevInput, predictionEnergy, predictionInput, output;
    explicit Bands(std::size_t count)
        : map(mapFor(count, 1)),
          energy(uniform(count, 0.0f, 1.0f, 2)),
          input(uniform(2 * count, -1.0f, 1.0f, 3)),
          prevInput(uniform(2 * count, -1.0f, 1.0f, 4)),
          predictionEnergy(uniform(count, 0.0f, 1.0f, 5)),
          predictionInput(2 * count, 0.0f),
          output(uniform(2 * count, -1.0f, 1.0f, 6)) {}
};

Bands predictWith(SimdLevel level, std::size_t count, bool turn) {
    // Built anew in each call, so what one level writes never reaches another. The arguments only
    // point into these buffers, which therefore have to outlive the kernel call.
    Bands bands(count);
    const PredictBands args{count,
                            bands.map.data(),
                            bands.energy.data(),
                            bands.input.data(),
                            bands.prevInput.data(),
                            0.25f,
                            turn,
                            bands.predictionEnergy.data(),
                            bands.predictionInput.data(),
                            bands.output.data()};
    phaseVocoderKernelsFor(level).predict(args);
    return bands;
}

TEST(PhaseVocoderKernels, PredictionMatchesTheScalarPath) {
    // 1536 divides evenly by the 4 floats of an SSE2 register and the 8 of an AVX2 one. 1541 and
    // 37 both leave 1 over at four and 5 over at eight.
    for (const std::size_t count : {1536u, 1541u, 37u}) {
        for (const bool turn : {true, false}) {
            const Bands expected = predictWith(SimdLevel::Scalar, count, turn);
            for (const SimdLevel level : vectorLevels()) {
                SCOPED_TRACE(simdLevelName(level));
                const Bands actual = predictWith(level, count, turn);
                EXPECT_LT(relativeGap(expected.predictionEnergy, actual.predictionEnergy), 1e-6f)
                    << count;
                EXPECT_LT(relativeGap(expected.predictionInput, actual.predictionInput), 1e-6f)
                    << count;
                // The output gets ten times the tolerance of the two prediction buffers.
                EXPECT_LT(relativeGap(expected.output, actual.output), 1e-5f) << count;
            }
        }
    }
}

// All eight slices in order, as the engine runs them.
std::vector<float> repredictWith(SimdLevel level, std::size_t count, float offset) {
    Bands bands(count);
    // Allocated once and shared by the eight slices, as is the output, so whatever a slice stores
    // there is still in place for the ones after it.
    std::vector<float> nearFactor(2 * count), farFactor(2 * count), upper(2 * count);
    // Random input used in place of bands.predictionInput, which starts as all zeros and would
    // leave the kernel nothing to work on.
    const std::vector<float> predicted = uniform(2 * count, -1.0f, 1.0f, 7);
    for (std::size_t slice = 0; slice < 8; ++slice) {
        // Multiplying before dividing makes each slice end where the next begins, and the last end
        // at count. For 37 bands the bounds are 0, 4, 9, 13, 18, 23, 27, 32 and 37, so slices
        // differ in length and start at odd places within a vector.
        const RepredictSlice args{count,
                                  count * slice / 8,
                                  count * (slice + 1) / 8,
                                  4,
                                  offset,
                                  bands.map.data(),
                                  bands.input.data(),
                                  bands.predictionEnergy.data(),
                                  predicted.data(),
                                  bands.output.data(),
                                  nearFactor.data(),
                                  farFactor.data(),
                                  upper.data()};
        phaseVocoderKernelsFor(level).repredict(args);
    }
    return bands.output;
}

TEST(PhaseVocoderKernels, RepredictionMatchesTheScalarPath) {
    for (const std::size_t count : {1536u, 1541u, 37u}) {
        // One whole offset and two fractional ones.
        for (const float offset : {1.0f, 0.5f, 1.75f}) {
            const std::vector<float> expected = repredictWith(SimdLevel::Scalar, count, offset);
            for (const SimdLevel level : vectorLevels()) {
                SCOPED_TRACE(simdLevelName(level));
                EXPECT_LT(relativeGap(expected, repredictWith(level, count, offset)), 1e-5f)
                    << count << " offset " << offset;
            }
        }
    }
}

TEST(PhaseVocoderKernels, SweepsAndRotationMatchTheScalarPath) {
    // Three bands are fewer than one SSE2 register holds.
    for (const std::size_t count : {1536u, 1541u, 3u}) {
        const std::vector<float> energy = uniform(count, 0.0f, 1.0f, 8);
        std::vector<float> expected = energy;
        float expectedState = 0.25f;
        const PhaseVocoderKernels& scalar = phaseVocoderKernelsFor(SimdLevel::Scalar);
        // The second pass works on the result of the first and is handed the same state variable,
        // so an error in carrying over either would show.
        scalar.smooth(expected.data(), count, 1.0f / 3.0f, expectedState);
        scalar.smooth(expected.data(), count, 1.0f / 3.0f, expectedState);
        const std::vector<float> values = uniform(2 * count, -1.0f, 1.0f, 9);
        const std::vector<float> rotation = uniform(2 * count, -1.0f, 1.0f, 10);
        std::vector<float> rotated = values;
        scalar.rotate(rotated.data(), rotation.data(), count);
        // Harmonic-like spikes over a floor, as the formant envelope sees them.
        std::vector<float> spikes = uniform(count, 0.0f, 1e-3f, 11);
        // A step of 7 shares no factor with 4 or 8, so the spikes visit each vector lane in turn.
        // Their heights run 4, 1, 3, 5, 2 and repeat. With three bands there is no spike, only the
        // floor.
        for (std::size_t b = 3; b < count; b += 7) {
            spikes[b] = 1.0f + static_cast<float>(b % 5);
        }
        std::vector<float> envelope = spikes;
        scalar.envelope(envelope.data(), count, 0.8f);
        for (const SimdLevel level : vectorLevels()) {
            SCOPED_TRACE(simdLevelName(level));
            std::vector<float> smoothed = energy;
            float state = 0.25f;
            phaseVocoderKernelsFor(level).smooth(smoothed.data(), count, 1.0f / 3.0f, state);
            phaseVocoderKernelsFor(level).smooth(smoothed.data(), count, 1.0f / 3.0f, state);
            EXPECT_LT(relativeGap(expected, smoothed), 1e-6f) << count;
            // Checked apart from the bands, because a wrong final state would otherwise only show
            // in a later call.
            EXPECT_NEAR(state, expectedState, 1e-6f) << count;
            std::vector<float> turned = values;
            phaseVocoderKernelsFor(level).rotate(turned.data(), rotation.data(), count);
            EXPECT_LT(relativeGap(rotated, turned), 1e-6f) << count;
            std::vector<float> held = spikes;
            phaseVocoderKernelsFor(level).envelope(held.data(), count, 0.8f);
            EXPECT_LT(relativeGap(envelope, held), 1e-6f) << count;
        }
    }
}

TEST(PhaseVocoderKernels, FormantGainsAndCorrelationMatchTheScalarPath) {
    for (const std::size_t count : {1536u, 1541u, 5u}) {
        // Two values longer than the band count. The kernel is given count but no envelope length,
        // so this size has to be kept by hand.
        std::vector<float> envelope = uniform(count + 2, 0.01f, 1.0f, 12);
        const std::vector<float> magnitude = uniform(count, 0.0f, 1.0f, 13);
        const PhaseVocoderKernels& scalar = phaseVocoderKernelsFor(SimdLevel::Scalar);
        // Formants up and down, with and without following the pitch map, a tonality
        // limit inside the bands.
        for (const float ratio : {1.25f, 0.8f}) {
            for (const bool compensation : {false, true}) {
                // Returns a new gain vector per call. The ratio and its inverse are passed
                // separately and have to match: 1.25 goes with 0.8, and the second round swaps
                // them.
                auto gains = [&](SimdLevel level) {
                    std::vector<float> gain(count);
                    phaseVocoderKernelsFor(level).formantGains(
                        FormantGains{count, 2.0f * static_cast<float>(count), compensation, 1.5f,
                                     0.3f, ratio, 1.0f / ratio, envelope.data(), gain.data()});
                    return gain;
                };
                const std::vector<float> expected = gains(SimdLevel::Scalar);
                for (const SimdLevel level : vectorLevels()) {
                    SCOPED_TRACE(simdLevelName(level));
                    EXPECT_LT(relativeGap(expected, gains(level)), 1e-6f)
                        << count << " ratio " << ratio << " compensation " << compensation;
                }
            }
        }
        for (const std::size_t lag : {0u, 3u, 17u}) {
            // count - lag is unsigned and would wrap to a huge length. With 5 bands, lag 3 leaves
            // two products and lag 17 is skipped.
            if (lag >= count) {
                continue;
            }
            const float expected =
                scalar.dot(magnitude.data(), magnitude.data() + lag, count - lag);
            for (const SimdLevel level : vectorLevels()) {
                SCOPED_TRACE(simdLevelName(level));
                // The magnitudes are not negative, so the sum can't cancel towards zero and a
                // tolerance proportional to it is meaningful.
                EXPECT_NEAR(phaseVocoderKernelsFor(level).dot(magnitude.data(),
                                                              magnitude.data() + lag, count - lag),
                            expected, 1e-5f * expected)
                    << count << " lag " << lag;
            }
        }
    }
}

TEST(PhaseVocoderKernels, PeakBandsMatchTheScalarPath) {
    for (const std::size_t count : {1536u, 1541u, 70u, 3u}) {
        const std::vector<float> energy = uniform(count, 0.0f, 1.0f, 14);
        const std::vector<float> smoothed = uniform(count, 0.0f, 1.0f, 15);
        auto run = [&](SimdLevel level, float& loudest) {
            // Filled with ones first: every bit, those past count too, must be written.
            std::vector<std::uint64_t> above((count + 63) / 64, ~std::uint64_t{0});
            // One bit per band in 64-bit words, rounded up: 70 bands take two words, 3 bands one.
            loudest = phaseVocoderKernelsFor(level).peakBands(energy.data(), smoothed.data(), count,
                                                              above.data());
            return above;
        };
        float expectedLoudest = 0.0f;
        const std::vector<std::uint64_t> expected = run(SimdLevel::Scalar, expectedLoudest);
        // Exact equality holds because a maximum picks one of the inputs and rounds nothing.
        EXPECT_EQ(expectedLoudest, *std::max_element(energy.begin(), energy.end()));
        for (std::size_t b = 0; b < count; ++b) {
            // Band 69 is bit 5 of word 1. The comparison is strict, so a band equal to its
            // smoothed value has its bit clear.
            ASSERT_EQ((expected[b / 64] >> (b % 64)) & 1u, energy[b] > smoothed[b] ? 1u : 0u) << b;
        }
        for (const SimdLevel level : vectorLevels()) {
            SCOPED_TRACE(simdLevelName(level));
            float loudest = 0.0f;
            // Compares whole words, so bits past count must match the scalar ones too. This call
            // also sets loudest, so it has to come before the next check.
            EXPECT_EQ(run(level, loudest), expected) << count;
            EXPECT_EQ(loudest, expectedLoudest) << count;
        }
    }
}

}  // namespace
}  // namespace vellantro::dsp
