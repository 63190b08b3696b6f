// Phase-vocoder engine: block bookkeeping, silence, peaks and map, formants, shifting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/phase_vocoder.h"
#include "dsp/real_fft.h"
#include "dsp/simd_level.h"
#include "signal_measure.h"

namespace vellantro::dsp {
namespace {

using namespace vellantro::dsp::measure;

constexpr std::size_t kBlock = 3072;
constexpr std::size_t kInterval = 768;
constexpr std::size_t kChunk = 480;

struct Engine {
    explicit Engine(float pitchRatio = 1.0f, float formantRatio = 1.0f) {
        EXPECT_TRUE(vocoder.configure(1, kBlock, kInterval, true));
        vocoder.parameters.pitchRatio = pitchRatio;
        vocoder.parameters.tonalityLimit = 1.0f;
        vocoder.parameters.formantRatio = formantRatio;
        vocoder.parameters.formantRatioInverse = 1.0f / formantRatio;
    }
    // Runs `input` through in chunks of `chunk` and returns the output.
    std::vector<float> run(const std::vector<float>& input, std::size_t chunk = kChunk) {
        std::vector<float> output(input.size());
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            const std::size_t n = std::min(chunk, input.size() - at);
            const float* in = input.data() + at;
            float* out = output.data() + at;
            EXPECT_TRUE(vocoder.process(&in, n, &out, n));
        }
        return output;
    }
    PhaseVocoder vocoder;
};

TEST(PhaseVocoder, LatenciesFollowTheWindowPeaks) {
    Engine engine;
    EXPECT_EQ(engine.vocoder.inputLatency(), 1536);
    EXPECT_EQ(engine.vocoder.outputLatency(), 768 + 1536);
    PhaseVocoder unsplit;
    ASSERT_TRUE(unsplit.configure(1, kBlock, kInterval, false));
    EXPECT_EQ(unsplit.outputLatency(), 1536);
}

TEST(PhaseVocoder, StepCountsPerBlockFollowTheActiveFeatures) {
    struct Row {
        float pitch, formant;
        std::uint64_t firstBlock, steadyBlock;
    };
    const float formant = std::exp2(3.0f / 12.0f);
    // 2 analysis steps (4 when the previous position is analysed too), then rotation,
    // pitch 4, map 1, formant 3, prediction 1, re-prediction 8, store 1, copy 1, synth 1.
    const Row table[] = {{1.0f, 1.0f, 18, 16},
                         {2.0f, 1.0f, 22, 20},
                         {1.0f, formant, 21, 19},
                         {2.0f, formant, 25, 23}};
    for (const Row& row : table) {
        Engine engine(row.pitch, row.formant);
        const std::vector<float> tone = sine(440.0, kInterval);
        const float* in = tone.data();
        std::vector<float> out(kInterval);
        float* o = out.data();
        // The first block starts on the first sample and has seen one sample of input.
        ASSERT_TRUE(engine.vocoder.process(&in, kInterval, &o, kInterval));
        EXPECT_EQ(engine.vocoder.stepCount(), row.firstBlock) << row.pitch << " " << row.formant;
        EXPECT_EQ(engine.vocoder.step(), row.firstBlock) << "split steps finish in the interval";
        ASSERT_TRUE(engine.vocoder.process(&in, 1, &o, 1));
        EXPECT_EQ(engine.vocoder.stepCount(), row.steadyBlock);
        EXPECT_EQ(engine.vocoder.step(), 0u) << "no step is due on a block's first sample";
        EXPECT_FLOAT_EQ(engine.vocoder.timeFactor(), 1.0f);
    }
}

TEST(PhaseVocoder, BlockAfterASeekAnalysesBothPositionsAtTimeFactorOne) {
    Engine engine(2.0f);
    const std::vector<float> history = sine(440.0, kBlock + kInterval);
    const float* h = history.data();
    // Mid-interval, as when the shifter engages at an arbitrary point.
    engine.run(std::vector<float>(300, 0.1f));
    engine.vocoder.seek(&h, history.size(), 1.0f);
    engine.run(std::vector<float>(kInterval, 0.1f));
    EXPECT_EQ(engine.vocoder.stepCount(), 22u) << "4 analysis, 16 spectral and 2 output steps";
    EXPECT_FLOAT_EQ(engine.vocoder.timeFactor(), 1.0f);
}

TEST(PhaseVocoder, UnchangedSettingsKeepAToneAtItsFrequencyAndLevel) {
    Engine engine;
    const std::vector<float> tone = sine(700.0, 20 * kBlock);
    const std::vector<float> out = engine.run(tone);
    const std::size_t from = 6 * kBlock, to = out.size();
    EXPECT_NEAR(cents(zeroCrossingHz(out, from, to), 700.0), 0.0, 0.5);
    EXPECT_NEAR(rms(out, from, to) / rms(tone, from, to), 1.0, 0.02);
}

TEST(PhaseVocoder, ToneAtBand100LeavesAtTwiceItsFrequency) {
    Engine engine(2.0f);
    const double hz = 100.5 / 3072.0 * kSampleRate;
    const std::vector<float> out = engine.run(sine(hz, 20 * kBlock));
    bool found = false;
    for (const PhaseVocoder::Peak& peak : engine.vocoder.peaks()) {
        if (std::fabs(peak.inputBin - 100.0f) < 0.5f) {
            found = true;
            EXPECT_NEAR(peak.outputBin, 200.5f, 1.0f);
        }
    }
    EXPECT_TRUE(found) << "no peak near band 100";
    // Output bands read the input's phase advance interpolated between two bands whose
    // rotations differ by a quarter turn; for a tone centred on a band that leaves a
    // bias of about 1.5 cents.
    EXPECT_NEAR(cents(zeroCrossingHz(out, 6 * kBlock, out.size()), 2.0 * hz), 0.0, 2.0);
}

TEST(PhaseVocoder, EmptySpectrumWithPitchActiveUsesTheIdentityMap) {
    Engine engine(1.5f);
    engine.run(std::vector<float>(2 * kInterval, 0.0f));
    ASSERT_GT(engine.vocoder.stepCount(), 0u);
    EXPECT_TRUE(engine.vocoder.peaks().empty());
    for (std::size_t b = 0; b < engine.vocoder.bandCount(); ++b) {
        ASSERT_EQ(engine.vocoder.mapPoint(b).inputBin, static_cast<float>(b));
        ASSERT_EQ(engine.vocoder.mapPoint(b).freqGrad, 1.0f);
    }
}

TEST(PhaseVocoder, LongSilencePassesThroughAndClearsTheBands) {
    Engine engine(2.0f);
    engine.run(sine(300.0, 4 * kBlock));
    // 2 * blockSize silent samples are still processed; the chunk after them is not.
    std::vector<float> zeros(2 * kBlock + 2 * kChunk, 0.0f);
    zeros[zeros.size() - 1] = 1e-9f;  // below the silence threshold: still silence
    const std::vector<float> out = engine.run(zeros);
    EXPECT_TRUE(engine.vocoder.inSilence());
    EXPECT_EQ(engine.vocoder.stepCount(), 0u);
    for (std::size_t n = out.size() - kChunk; n < out.size(); ++n) {
        ASSERT_EQ(out[n], zeros[n]) << "silent chunks are copied through";
    }
    for (std::size_t b = 0; b < engine.vocoder.bandCount(); ++b) {
        const PhaseVocoder::SpectralBand& band = engine.vocoder.band(0, b);
        ASSERT_EQ(std::norm(band.input) + std::norm(band.prevInput) + std::norm(band.output) +
                      band.inputEnergy,
                  0.0f);
    }
    // The first loud chunk starts a block on its first sample.
    engine.run(std::vector<float>{0.5f});
    EXPECT_FALSE(engine.vocoder.inSilence());
    EXPECT_GT(engine.vocoder.stepCount(), 0u);
    EXPECT_EQ(engine.vocoder.step(), 0u);
}

// Noise through a two-pole resonance at 1 kHz: a formant with no harmonics in the way.
std::vector<float> resonantNoise(std::size_t count) {
    std::vector<float> v(count, 0.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const double r = 0.985, theta = kTwoPi * 1000.0 / kSampleRate;
    const double a1 = 2.0 * r * std::cos(theta), a2 = -r * r;
    double y1 = 0.0, y2 = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const double y = dist(rng) + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        v[n] = static_cast<float>(0.01 * y);
    }
    return v;
}

// Log power spectrum averaged over Hann frames of 2048 and smoothed over +-40 Hz.
std::vector<double> logSpectrum(const std::vector<float>& v, std::size_t begin, std::size_t end) {
    constexpr std::size_t kFrame = 2048;
    RealFft fft;
    EXPECT_TRUE(fft.configure(kFrame));
    std::vector<float> frame(kFrame);
    std::vector<std::complex<float>> spectrum(kFrame / 2);
    std::vector<double> power(kFrame / 2, 0.0);
    for (std::size_t at = begin; at + kFrame <= end; at += kFrame / 2) {
        for (std::size_t n = 0; n < kFrame; ++n) {
            frame[n] = v[at + n] * static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * n / kFrame));
        }
        fft.forward(frame.data(), spectrum.data());
        for (std::size_t k = 0; k < kFrame / 2; ++k) {
            power[k] += std::norm(spectrum[k]);
        }
    }
    std::vector<double> smoothed(power.size(), 0.0);
    for (std::size_t k = 2; k + 2 < power.size(); ++k) {
        smoothed[k] =
            std::log(power[k - 2] + power[k - 1] + power[k] + power[k + 1] + power[k + 2] + 1e-30);
    }
    return smoothed;
}

// The factor k that best explains the output's spectral envelope as the input's
// stretched by k (least squares on log power, 400 Hz to 3 kHz).
double envelopeStretch(const std::vector<float>& in, const std::vector<float>& out,
                       std::size_t begin, std::size_t end) {
    const std::vector<double> a = logSpectrum(in, begin, end);
    const std::vector<double> b = logSpectrum(out, begin, end);
    const double binHz = kSampleRate / 2048.0;
    double best = 0.0, bestError = 1e300;
    for (double k = 0.8; k <= 1.5; k += 0.002) {
        double error = 0.0;
        for (auto bin = static_cast<std::size_t>(400.0 / binHz); bin * binHz < 3000.0; ++bin) {
            const double source = static_cast<double>(bin) / k;
            const auto j = static_cast<std::size_t>(source);
            const double t = source - static_cast<double>(j);
            const double d = b[bin] - (a[j] * (1.0 - t) + a[j + 1] * t);
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            best = k;
        }
    }
    return best;
}

TEST(PhaseVocoder, FormantShiftMovesTheSpectralEnvelopeUp) {
    const std::vector<float> voice = resonantNoise(48 * kBlock);
    const float ratio = std::exp2(3.0f / 12.0f);
    Engine engine(1.0f, ratio);
    const std::vector<float> out = engine.run(voice);
    const std::size_t from = 8 * kBlock, to = out.size();
    EXPECT_NEAR(envelopeStretch(voice, out, from, to), ratio, 0.04);
}

TEST(PhaseVocoder, FormantShiftBeforeAnyFundamentalEstimateStaysFinite) {
    // The first blocks have no fundamental estimate yet (0 bins): the envelope must be
    // left unsmoothed rather than divided by a zero decay.
    Engine engine(1.0f, std::exp2(3.0f / 12.0f));
    const std::vector<float> out = engine.run(resonantNoise(4 * kBlock));
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
    }
    for (float e : engine.vocoder.formantEnvelope()) {
        ASSERT_TRUE(std::isfinite(e));
    }
    EXPECT_GT(rms(out, 2 * kBlock, out.size()), 0.0);
}

// A steady vowel: harmonics of f0 falling off as 1/h, shaped by formants at 500, 1500
// and 2500 Hz, with scattered phases.
std::vector<float> vowel(double f0, std::size_t count) {
    auto envelope = [](double hz) {
        const double centres[] = {500.0, 1500.0, 2500.0}, widths[] = {80.0, 120.0, 160.0};
        double g = 0.05;
        for (int i = 0; i < 3; ++i) {
            const double x = (hz - centres[i]) / widths[i];
            g += 1.0 / (1.0 + x * x);
        }
        return g;
    };
    std::vector<float> v(count);
    for (std::size_t n = 0; n < count; ++n) {
        double sum = 0.0;
        for (int h = 1; h * f0 < 8000.0; ++h) {
            sum += envelope(h * f0) / h *
                   std::sin(kTwoPi * h * f0 * static_cast<double>(n) / kSampleRate + 0.7 * h * h);
        }
        v[n] = static_cast<float>(0.2 * sum);
    }
    return v;
}

// The formant envelope is smoothed on the scale of the harmonic spacing, so the estimate
// must find it for low and high voices alike, not a fraction or multiple of it.
TEST(PhaseVocoder, FundamentalEstimateFindsTheHarmonicSpacingOfVoices) {
    for (double f0 : {80.0, 100.0, 120.0, 150.0, 200.0, 250.0, 300.0, 400.0}) {
        Engine engine(1.0f, std::exp2(3.0f / 12.0f));
        engine.run(vowel(f0, 20 * kBlock));
        const double bands = f0 * static_cast<double>(kBlock) / kSampleRate;
        EXPECT_NEAR(engine.vocoder.formantBaseBin(), bands, 0.05 * bands) << f0 << " Hz";
    }
}

TEST(PhaseVocoder, FormantShiftAloneKeepsTheToneFrequency) {
    const float ratio = std::exp2(3.0f / 12.0f);
    Engine engine(1.0f, ratio);
    const std::vector<float> out = engine.run(sine(523.0, 20 * kBlock));
    EXPECT_NEAR(cents(zeroCrossingHz(out, 6 * kBlock, out.size()), 523.0), 0.0, 0.5);
}

// The band loops and transforms of every vector level against the scalar reference on the
// same signals, unshifted, so that no band's peak decision can differ: the same output
// within float rounding. (Shifted, a last-bit difference can move a band across the peak
// threshold and later blocks carry it on; phase_vocoder_kernels_test.cpp checks the
// shifting loops on their own.)
TEST(PhaseVocoder, EveryVectorLevelMatchesTheScalarPath) {
    for (const std::vector<float>& input :
         {vowel(140.0, 16 * kBlock), resonantNoise(16 * kBlock)}) {
        Engine scalar;
        scalar.vocoder.useSimdLevel(SimdLevel::Scalar);
        const std::vector<float> expected = scalar.run(input);
        float largest = 0.0f;
        for (float v : expected) {
            largest = std::max(largest, std::abs(v));
        }
        ASSERT_GT(largest, 0.01f);
        for (const auto level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
            if (level > bestSimdLevel()) {
                continue;
            }
            Engine vector;
            vector.vocoder.useSimdLevel(level);
            const std::vector<float> out = vector.run(input);
            float gap = 0.0f;
            for (std::size_t i = 0; i < out.size(); ++i) {
                gap = std::max(gap, std::abs(out[i] - expected[i]));
            }
            EXPECT_LT(gap / largest, 1e-5f) << simdLevelName(level);
        }
    }
}

TEST(PhaseVocoder, IdenticalInputGivesIdenticalOutputIncludingRandomDraws) {
    // The first block after configure has seen one input sample: its time factor is
    // the whole interval, so re-prediction draws its offsets from the generator.
    Engine a(1.5f), b(1.5f);
    const std::vector<float> voice = resonantNoise(6 * kBlock);
    const std::vector<float> outA = a.run(voice);
    const std::vector<float> outB = b.run(voice);
    EXPECT_EQ(outA, outB);
    // configure() reseeds the generator, so a reconfigured engine repeats itself.
    ASSERT_TRUE(a.vocoder.configure(1, kBlock, kInterval, true));
    EXPECT_EQ(a.run(voice), outA);
}

TEST(PhaseVocoder, SplitStepsChangeNothingButTheDelay) {
    // Split, the steps run wherever their cost falls in the interval, so how the calls
    // cut the stream moves them: the output must not change at all, and past the
    // start-up (the first block's output) it is the unsplit engine's, one interval late.
    // Shift and formant on, so every kind of step runs.
    const std::vector<float> voice = vowel(140.0, 12 * kBlock);
    const float formant = std::exp2(3.0f / 12.0f);
    Engine unsplit(1.5f, formant);
    ASSERT_TRUE(unsplit.vocoder.configure(1, kBlock, kInterval, false));
    const std::vector<float> reference = unsplit.run(voice);
    const std::vector<float> expected = Engine(1.5f, formant).run(voice);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{131}, kInterval, 4 * kInterval}) {
        EXPECT_EQ(Engine(1.5f, formant).run(voice, chunk), expected) << "chunks of " << chunk;
    }
    std::size_t differing = 0;
    for (std::size_t n = kBlock; n < expected.size(); ++n) {
        differing += expected[n] != reference[n - kInterval] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
}

TEST(PhaseVocoder, RefusesBadConfigurationAndOversizedChunks) {
    PhaseVocoder vocoder;
    EXPECT_FALSE(vocoder.configure(0, kBlock, kInterval, true));
    EXPECT_FALSE(vocoder.configure(1, kBlock, 0, true));
    std::vector<float> buffer(PhaseVocoder::kMaxChunkSamples + 1, 0.0f);
    const float* in = buffer.data();
    float* out = buffer.data();
    EXPECT_FALSE(vocoder.process(&in, 16, &out, 16)) << "not configured";
    ASSERT_TRUE(vocoder.configure(1, kBlock, kInterval, true));
    EXPECT_FALSE(vocoder.process(&in, buffer.size(), &out, buffer.size()));
}

}  // namespace
}  // namespace vellantro::dsp
