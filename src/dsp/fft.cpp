// Mixed-radix Stockham FFT: each stage reads one buffer and writes the other, so the
// result comes out in natural order without a bit-reversal pass.
#include "dsp/fft.h"

#include <cmath>

#include "dsp/fft_butterflies.h"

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
    // Radix-4 stages first and the odd factor last: every stage after the first two then
    // runs with a stride that is a multiple of 8, which the vector kernels take whole.
    while (remaining % 4 == 0) {
        addStage(4);
    }
    if (remaining % 2 == 0) {
        addStage(2);
    }
    if (remaining > 1) {
        addStage(remaining);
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
        if (kernels_ != nullptr) {
            const FftStage view{stage.radix, stage.length, stage.stride,
                                twiddleRe_.data() + stage.twiddleOffset,
                                twiddleIm_.data() + stage.twiddleOffset};
            const auto kernel = Inverse ? kernels_->inverseStage : kernels_->forwardStage;
            if (kernel(view, xr, xi, yr, yi)) {
                xr = yr;
                xi = yi;
                continue;
            }
        }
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
