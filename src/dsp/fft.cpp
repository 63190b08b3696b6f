// Mixed-radix Stockham FFT: each stage reads one buffer and writes the other, so the
// result comes out in natural order without a bit-reversal pass.
#include "dsp/fft.h"

#include <cmath>

// The stage loops write a different buffer from the one they read; telling GCC so (the
// compiler of both product builds) lets it vectorise them without overlap checks.
#if defined(__GNUC__) && !defined(__clang__)
#define VELLANTRO_NO_LOOP_DEPENDENCE _Pragma("GCC ivdep")
#else
#define VELLANTRO_NO_LOOP_DEPENDENCE
#endif

namespace vellantro::dsp {
namespace {

constexpr double kTwoPi = 6.283185307179586476925;

// One R-point DFT on registers; Inverse flips the sign of the exponent.
template <bool Inverse, std::size_t R>
inline void butterfly(const float* ar, const float* ai, float* br, float* bi) {
    // Multiplication by -i (forward) or +i (inverse): (re, im) -> (im, -re) or (-im, re).
    constexpr float sign = Inverse ? -1.0f : 1.0f;
    if constexpr (R == 2) {
        br[0] = ar[0] + ar[1];
        bi[0] = ai[0] + ai[1];
        br[1] = ar[0] - ar[1];
        bi[1] = ai[0] - ai[1];
    } else if constexpr (R == 3) {
        constexpr float kSin60 = 0.866025403784438646763f;
        const float tr = ar[1] + ar[2], ti = ai[1] + ai[2];
        const float dr = ar[1] - ar[2], di = ai[1] - ai[2];
        const float mr = ar[0] - 0.5f * tr, mi = ai[0] - 0.5f * ti;
        // -i * sin60 * d
        const float rr = sign * kSin60 * di, ri = -sign * kSin60 * dr;
        br[0] = ar[0] + tr;
        bi[0] = ai[0] + ti;
        br[1] = mr + rr;
        bi[1] = mi + ri;
        br[2] = mr - rr;
        bi[2] = mi - ri;
    } else if constexpr (R == 4) {
        const float s0r = ar[0] + ar[2], s0i = ai[0] + ai[2];
        const float d0r = ar[0] - ar[2], d0i = ai[0] - ai[2];
        const float s1r = ar[1] + ar[3], s1i = ai[1] + ai[3];
        const float d1r = ar[1] - ar[3], d1i = ai[1] - ai[3];
        // -i * d1
        const float rr = sign * d1i, ri = -sign * d1r;
        br[0] = s0r + s1r;
        bi[0] = s0i + s1i;
        br[1] = d0r + rr;
        bi[1] = d0i + ri;
        br[2] = s0r - s1r;
        bi[2] = s0i - s1i;
        br[3] = d0r - rr;
        bi[3] = d0i - ri;
    } else {
        static_assert(R == 5, "radix 2, 3, 4 or 5");
        constexpr float c1 = 0.309016994374947424102f;   // cos(2 pi / 5)
        constexpr float c2 = -0.809016994374947424102f;  // cos(4 pi / 5)
        constexpr float s1 = 0.951056516295153572116f;   // sin(2 pi / 5)
        constexpr float s2 = 0.587785252292473129169f;   // sin(4 pi / 5)
        const float t1r = ar[1] + ar[4], t1i = ai[1] + ai[4];
        const float t2r = ar[2] + ar[3], t2i = ai[2] + ai[3];
        const float d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
        const float d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
        const float m1r = ar[0] + c1 * t1r + c2 * t2r, m1i = ai[0] + c1 * t1i + c2 * t2i;
        const float m2r = ar[0] + c2 * t1r + c1 * t2r, m2i = ai[0] + c2 * t1i + c1 * t2i;
        const float e1r = s1 * d1r + s2 * d2r, e1i = s1 * d1i + s2 * d2i;
        const float e2r = s2 * d1r - s1 * d2r, e2i = s2 * d1i - s1 * d2i;
        // -i * e
        const float r1r = sign * e1i, r1i = -sign * e1r;
        const float r2r = sign * e2i, r2i = -sign * e2r;
        br[0] = ar[0] + t1r + t2r;
        bi[0] = ai[0] + t1i + t2i;
        br[1] = m1r + r1r;
        bi[1] = m1i + r1i;
        br[4] = m1r - r1r;
        bi[4] = m1i - r1i;
        br[2] = m2r + r2r;
        bi[2] = m2i + r2i;
        br[3] = m2r - r2r;
        bi[3] = m2i - r2i;
    }
}

}  // namespace

bool Fft::isSupportedSize(std::size_t n) {
    if (n == 0) {
        return false;
    }
    if (n % 3 == 0) {
        n /= 3;
    } else if (n % 5 == 0) {
        n /= 5;
    }
    return (n & (n - 1)) == 0;
}

bool Fft::configure(std::size_t n) {
    size_ = 0;
    stages_.clear();
    if (!isSupportedSize(n)) {
        return false;
    }
    std::size_t remaining = n;
    std::size_t stride = 1;
    std::size_t twiddleCount = 0;
    auto addStage = [&](std::size_t radix) {
        stages_.push_back(Stage{radix, remaining, stride, twiddleCount});
        twiddleCount += (radix - 1) * (remaining / radix);
        stride *= radix;
        remaining /= radix;
    };
    // Only the first stage runs with fewer than four interleaved sub-transforms (the
    // slow, strided case), so it is a radix-4 one where possible.
    const std::size_t odd = n % 3 == 0 ? 3 : n % 5 == 0 ? 5 : 1;
    if (odd != 1 && remaining % (4 * odd) == 0) {
        addStage(4);
    }
    if (odd != 1) {
        addStage(odd);
    }
    while (remaining % 4 == 0) {
        addStage(4);
    }
    if (remaining == 2) {
        addStage(2);
    }
    twiddleRe_.assign(twiddleCount, 0.0f);
    twiddleIm_.assign(twiddleCount, 0.0f);
    for (const Stage& stage : stages_) {
        const std::size_t m = stage.length / stage.radix;
        for (std::size_t k = 1; k < stage.radix; ++k) {
            for (std::size_t p = 0; p < m; ++p) {
                const double angle =
                    -kTwoPi * static_cast<double>(p * k) / static_cast<double>(stage.length);
                twiddleRe_[stage.twiddleOffset + (k - 1) * m + p] =
                    static_cast<float>(std::cos(angle));
                twiddleIm_[stage.twiddleOffset + (k - 1) * m + p] =
                    static_cast<float>(std::sin(angle));
            }
        }
    }
    workRe_.assign(n, 0.0f);
    workIm_.assign(n, 0.0f);
    size_ = n;
    return true;
}

void Fft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    run<false>(inRe, inIm, outRe, outIm);
}

void Fft::inverse(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    run<true>(inRe, inIm, outRe, outIm);
}

template <bool Inverse>
void Fft::run(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    if (stages_.empty()) {
        for (std::size_t i = 0; i < size_; ++i) {
            outRe[i] = inRe[i];
            outIm[i] = inIm[i];
        }
        return;
    }
    // Stages alternate between the work buffer and the output so that the last one
    // lands in the output; one work buffer keeps the whole transform small in cache.
    const float* xr = inRe;
    const float* xi = inIm;
    const std::size_t count = stages_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const bool toOutput = (count - 1 - i) % 2 == 0;
        float* yr = toOutput ? outRe : workRe_.data();
        float* yi = toOutput ? outIm : workIm_.data();
        const Stage& stage = stages_[i];
        switch (stage.radix) {
            case 2:
                runStage<Inverse, 2>(stage, xr, xi, yr, yi);
                break;
            case 3:
                runStage<Inverse, 3>(stage, xr, xi, yr, yi);
                break;
            case 4:
                runStage<Inverse, 4>(stage, xr, xi, yr, yi);
                break;
            default:
                runStage<Inverse, 5>(stage, xr, xi, yr, yi);
                break;
        }
        xr = yr;
        xi = yi;
    }
}

// y[q + s (R p + k)] = w^(p k) * DFT_R(x[q + s (p + j m)])_k with w = e^(-+2 pi i / n).
// The innermost loop runs over the sub-transforms q (contiguous, so it vectorises) once
// there are at least four of them; before that, over the twiddle index p.
template <bool Inverse, std::size_t Radix>
void Fft::runStage(const Stage& stage, const float* __restrict xr, const float* __restrict xi,
                   float* __restrict yr, float* __restrict yi) {
    const std::size_t s = stage.stride;
    const std::size_t m = stage.length / Radix;
    const float* __restrict twr = twiddleRe_.data() + stage.twiddleOffset;
    const float* __restrict twi = twiddleIm_.data() + stage.twiddleOffset;
    constexpr float conj = Inverse ? -1.0f : 1.0f;
    auto point = [&](std::size_t p, std::size_t q) {
        float ar[Radix], ai[Radix], br[Radix], bi[Radix];
        for (std::size_t j = 0; j < Radix; ++j) {
            ar[j] = xr[q + s * (p + m * j)];
            ai[j] = xi[q + s * (p + m * j)];
        }
        butterfly<Inverse, Radix>(ar, ai, br, bi);
        const std::size_t out = q + s * Radix * p;
        yr[out] = br[0];
        yi[out] = bi[0];
        for (std::size_t k = 1; k < Radix; ++k) {
            const float wr = twr[(k - 1) * m + p];
            const float wi = conj * twi[(k - 1) * m + p];
            yr[out + s * k] = br[k] * wr - bi[k] * wi;
            yi[out + s * k] = br[k] * wi + bi[k] * wr;
        }
    };
    if (s == 1 && m % 4 == 0) {
        // Four twiddle indices at a time: the butterflies of p..p+3 are computed lane by
        // lane (contiguous loads, so they vectorise) and written as one run of 4 * Radix.
        for (std::size_t p0 = 0; p0 < m; p0 += 4) {
            float br[Radix][4], bi[Radix][4];
            for (std::size_t lane = 0; lane < 4; ++lane) {
                float ar[Radix], ai[Radix], cr[Radix], ci[Radix];
                for (std::size_t j = 0; j < Radix; ++j) {
                    ar[j] = xr[p0 + lane + m * j];
                    ai[j] = xi[p0 + lane + m * j];
                }
                butterfly<Inverse, Radix>(ar, ai, cr, ci);
                br[0][lane] = cr[0];
                bi[0][lane] = ci[0];
                for (std::size_t k = 1; k < Radix; ++k) {
                    const float wr = twr[(k - 1) * m + p0 + lane];
                    const float wi = conj * twi[(k - 1) * m + p0 + lane];
                    br[k][lane] = cr[k] * wr - ci[k] * wi;
                    bi[k][lane] = cr[k] * wi + ci[k] * wr;
                }
            }
            for (std::size_t lane = 0; lane < 4; ++lane) {
                for (std::size_t k = 0; k < Radix; ++k) {
                    yr[Radix * (p0 + lane) + k] = br[k][lane];
                    yi[Radix * (p0 + lane) + k] = bi[k][lane];
                }
            }
        }
    } else if (s == 4) {
        // A known trip count lets the four sub-transforms become one vector operation.
        for (std::size_t p = 0; p < m; ++p) {
            for (std::size_t q = 0; q < 4; ++q) {
                point(p, q);
            }
        }
    } else if (s > 4) {
        for (std::size_t p = 0; p < m; ++p) {
            VELLANTRO_NO_LOOP_DEPENDENCE
            for (std::size_t q = 0; q < s; ++q) {
                point(p, q);
            }
        }
    } else {
        for (std::size_t q = 0; q < s; ++q) {
            VELLANTRO_NO_LOOP_DEPENDENCE
            for (std::size_t p = 0; p < m; ++p) {
                point(p, q);
            }
        }
    }
}

}  // namespace vellantro::dsp
