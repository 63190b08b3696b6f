// Checks both transforms against a direct evaluation of their defining sums, at every
// vector level the processor runs, and each vector level against the scalar path.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/real_fft.h"
#include "dsp/simd_level.h"

namespace vellantro::dsp {
namespace {

using Spectrum = std::vector<std::complex<double>>;
constexpr double kTwoPi = 6.283185307179586476925;

// Relies on the enumerators being ordered from Scalar upwards, so that the comparison keeps the
// levels up to the best one. A new level has to be added to this list by hand before the tests
// cover it.
std::vector<SimdLevel> levels() {
    std::vector<SimdLevel> all;
    for (auto level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (level <= bestSimdLevel()) {
            all.push_back(level);
        }
    }
    return all;
}

// The fixed seed makes a failure repeatable with the same standard library. Callers use different
// seeds for the real and imaginary parts so that the two are not the same sequence.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// Measures the distance in the complex plane, so an error in either part counts. Both vectors must
// hold at least as many values as the expected spectrum.
double maxError(const Spectrum& expected, const std::vector<float>& re,
                const std::vector<float>& im) {
    double worst = 0.0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        worst = std::max(worst, std::abs(expected[k] - std::complex<double>(re[k], im[k])));
    }
    return worst;
}

// Complex lengths that the transform-length rule hands to the FFT (half of 512, 640,
// 768, 1024, 1536 bands...), plus small ones that exercise each radix on its own.
class FftLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FftLength, MatchesDirectDftBothWaysAndRoundTrips) {
    const std::size_t n = GetParam();
    const std::vector<float> re = noise(n, 1), im = noise(n, 2);
    std::vector<Spectrum> expectedBoth;
    // The order matters: the sum with the negative exponent lands in expectedBoth[0] and is
    // compared with forward, the positive one in expectedBoth[1] and is compared with inverse.
    for (int direction : {-1, 1}) {
        Spectrum expected(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0.0;
            for (std::size_t t = 0; t < n; ++t) {
                // Whole turns are dropped in integer arithmetic before the angle is formed, which
                // keeps the reference accurate. For n = 8, k = 5, t = 7 the product 35 becomes 3,
                // so the angle is 3/8 of a turn instead of 35/8.
                const double angle =
                    direction * kTwoPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
                sum += std::complex<double>(re[t], im[t]) * std::polar(1.0, angle);
            }
            expected[k] = sum;
        }
        expectedBoth.push_back(expected);
    }
    for (const SimdLevel level : levels()) {
        SCOPED_TRACE(simdLevelName(level));
        Fft fft;
        ASSERT_TRUE(fft.configure(n));
        fft.useSimdLevel(level);
        std::vector<float> outRe(n), outIm(n);
        fft.forward(re.data(), im.data(), outRe.data(), outIm.data());
        // float rounding grows with log n; the sums themselves are of size sqrt(n)
        const double bound = 2e-6 * std::sqrt(n) * std::log2(n + 1.0);
        // For n = 1024 the bound is about 2e-6 * 32 * 10 = 6.4e-4. The 1 added inside the
        // logarithm matters at n = 1, where log2(1) = 0 would give a bound of zero that even an
        // exact result cannot be less than.
        EXPECT_LT(maxError(expectedBoth[0], outRe, outIm), bound) << "length " << n;
        // The inverse gets the original noise, not the forward result, so it is judged against its
        // own sum and errors in the two directions cannot cancel.
        fft.inverse(re.data(), im.data(), outRe.data(), outIm.data());
        EXPECT_LT(maxError(expectedBoth[1], outRe, outIm), bound) << "length " << n;

        std::vector<float> fRe(n), fIm(n), backRe(n), backIm(n);
        fft.forward(re.data(), im.data(), fRe.data(), fIm.data());
        fft.inverse(fRe.data(), fIm.data(), backRe.data(), backIm.data());
        for (std::size_t t = 0; t < n; ++t) {
            // Neither direction scales, so a round trip returns n times the input. After the
            // division the samples are back within -1 to 1, which is why one absolute tolerance
            // serves every length.
            ASSERT_NEAR(backRe[t] / static_cast<float>(n), re[t], 2e-6f) << t;
            ASSERT_NEAR(backIm[t] / static_cast<float>(n), im[t], 2e-6f) << t;
        }
    }
}

// Each length is a power of two times at most one factor of 3 or 5, for example 1536 = 512 * 3 and
// 320 = 64 * 5.
INSTANTIATE_TEST_SUITE_P(RuleLengths, FftLength,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 8, 10, 12, 20, 24, 40, 48, 80, 96, 160,
                                           256, 320, 384, 512, 1024, 1536, 2048));

// 7 and 14 contain the prime 7, while 9, 25, 45 and 100 repeat an odd factor (100 = 4 * 5 * 5).
// Zero is refused as well.
TEST(Fft, RefusesLengthsOutsideTheRadixSet) {
    Fft fft;
    for (std::size_t n : {0u, 7u, 9u, 14u, 25u, 45u, 100u}) {
        EXPECT_FALSE(fft.configure(n)) << n;
        EXPECT_EQ(fft.size(), 0u);
    }
    RealFft real;
    // 3 is odd and has no whole half length; 14 halves to 7, which the complex transform refuses.
    EXPECT_FALSE(real.configure(3));
    EXPECT_FALSE(real.configure(14));
}

class RealFftLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealFftLength, HalfBinTransformMatchesItsDefinition) {
    const std::size_t n = GetParam();
    const std::vector<float> x = noise(n, 3);
    // Half the bins are enough for real input: with the half-bin offset, bin n - 1 - k is the
    // complex conjugate of bin k.
    Spectrum expected(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            // (k + 1/2) t / n taken modulo 2n to keep the angle small and exact
            const std::size_t turns = ((2 * k + 1) * t) % (2 * n);
            // One unit of turns is 1/(2n) of a full turn. With n = 640, k = 17, t = 100, 35 * 100
            // = 3500 reduces modulo 1280 to 940, an angle of -940/1280 of a turn.
            sum += static_cast<double>(x[t]) *
                   std::polar(1.0, -kTwoPi * static_cast<double>(turns) / (2.0 * n));
        }
        expected[k] = sum;
    }
    for (const SimdLevel level : levels()) {
        SCOPED_TRACE(simdLevelName(level));
        RealFft fft;
        ASSERT_TRUE(fft.configure(n));
        fft.useSimdLevel(level);
        std::vector<std::complex<float>> spectrum(n / 2);
        fft.forward(x.data(), spectrum.data());
        double worst = 0.0;
        for (std::size_t k = 0; k < n / 2; ++k) {
            worst = std::max(worst, std::abs(expected[k] - std::complex<double>(spectrum[k])));
        }
        EXPECT_LT(worst, 2e-6 * std::sqrt(n) * std::log2(n + 1.0)) << "length " << n;

        // The inverse is unnormalised: it returns n times the signal.
        std::vector<float> back(n);
        fft.inverse(spectrum.data(), back.data());
        for (std::size_t t = 0; t < n; ++t) {
            ASSERT_NEAR(back[t] / static_cast<float>(n), x[t], 2e-6f) << t;
        }
    }
}

// The band and its implied conjugate add up to twice the real part of X * exp(i * angle). For X =
// 0.5 - 0.25i that is 2 * (0.5 cos + 0.25 sin), so the output starts at 1.0 for t = 0. This pins
// down sign and scale without going through forward.
TEST(RealFft, InverseOfOneBandIsTheHalfBinCosine) {
    constexpr std::size_t n = 640;
    RealFft fft;
    ASSERT_TRUE(fft.configure(n));
    std::vector<std::complex<float>> spectrum(n / 2, 0.0f);
    spectrum[17] = {0.5f, -0.25f};
    std::vector<float> y(n);
    fft.inverse(spectrum.data(), y.data());
    for (std::size_t t = 0; t < n; ++t) {
        const double angle = kTwoPi * (17.5 * static_cast<double>(t)) / n;
        const double expected = 2.0 * (0.5 * std::cos(angle) + 0.25 * std::sin(angle));
        ASSERT_NEAR(y[t], expected, 1e-5) << t;
    }
}

// Every vector level against the scalar path on the same input: equal within float
// rounding, relative to the largest output (the lengths cover each kernel shape: the
// transposing first stage, 128- and 256-bit strides, each radix, and scalar fall-backs).
TEST(FftLevels, VectorPathsMatchTheScalarPathWithinRounding) {
    for (const std::size_t n : {2u, 6u, 24u, 40u, 96u, 160u, 320u, 640u, 1536u, 2048u, 3072u}) {
        const std::vector<float> re = noise(n, 4), im = noise(n, 5);
        // Not symmetric: the gap is divided by the largest value of the first argument, so the
        // scalar result has to be passed first.
        auto relativeGap = [](const std::vector<float>& a, const std::vector<float>& b) {
            float gap = 0.0f, largest = 0.0f;
            for (std::size_t i = 0; i < a.size(); ++i) {
                gap = std::max(gap, std::abs(a[i] - b[i]));
                largest = std::max(largest, std::abs(a[i]));
            }
            return gap / largest;
        };
        auto complexRun = [&](SimdLevel level, bool inverse) {
            Fft fft;
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // would not compile in a lambda that returns a vector.
            EXPECT_TRUE(fft.configure(n));
            fft.useSimdLevel(level);
            // The first n values are the real parts, the last n the imaginary parts.
            std::vector<float> out(2 * n);
            if (inverse) {
                fft.inverse(re.data(), im.data(), out.data(), out.data() + n);
            } else {
                fft.forward(re.data(), im.data(), out.data(), out.data() + n);
            }
            return out;
        };
        // Joins the two noise vectors into one real signal of 2n samples. The result holds the n
        // bins as interleaved pairs, then the 2n samples that the inverse makes from those bins at
        // the same level.
        auto realRun = [&](SimdLevel level) {
            RealFft fft;
            EXPECT_TRUE(fft.configure(2 * n));
            fft.useSimdLevel(level);
            std::vector<float> time(2 * n);
            std::copy(re.begin(), re.end(), time.begin());
            std::copy(im.begin(), im.end(), time.begin() + static_cast<std::ptrdiff_t>(n));
            std::vector<std::complex<float>> spectrum(n);
            fft.forward(time.data(), spectrum.data());
            std::vector<float> out(4 * n);
            for (std::size_t k = 0; k < n; ++k) {
                out[2 * k] = spectrum[k].real();
                out[2 * k + 1] = spectrum[k].imag();
            }
            fft.inverse(spectrum.data(), out.data() + 2 * n);
            return out;
        };
        const auto scalarForward = complexRun(SimdLevel::Scalar, false);
        const auto scalarInverse = complexRun(SimdLevel::Scalar, true);
        const auto scalarReal = realRun(SimdLevel::Scalar);
        const float bound = 4e-7f * std::log2(static_cast<float>(n) + 1.0f);
        // The list includes Scalar, so that pass compares two separately configured scalar objects
        // and checks that the result is repeatable.
        for (const SimdLevel level : levels()) {
            SCOPED_TRACE(simdLevelName(level));
            EXPECT_LT(relativeGap(scalarForward, complexRun(level, false)), bound) << n;
            EXPECT_LT(relativeGap(scalarInverse, complexRun(level, true)), bound) << n;
            EXPECT_LT(relativeGap(scalarReal, realRun(level)), bound) << 2 * n;
        }
    }
}

// These are real lengths. Their halves, such as 1 for 2, 5 for 10 and 1536 for 3072, all appear in
// the FftLength list, so a failure here alone points to the real-input steps around the complex
// transform.
INSTANTIATE_TEST_SUITE_P(RuleLengths, RealFftLength,
                         ::testing::Values(2, 4, 6, 10, 512, 640, 768, 1024, 2048, 3072, 4096));

}  // namespace
}  // namespace vellantro::dsp
