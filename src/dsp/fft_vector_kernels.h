// The FFT's vector kernels written once over a lane type (see vector_lanes.h). Included
// only by
// fft_kernels_sse2.cpp and fft_kernels_avx2.cpp; everything here has internal linkage so
// that neither file's code stands in for the other's.
#pragma once

#include "dsp/fft_butterflies.h"
#include "dsp/fft_kernels.h"
#include "dsp/vector_lanes.h"

namespace vellantro::dsp {
namespace {

// Lanes over the sub-transforms q (stride a multiple of the lane count): contiguous loads
// and stores, one twiddle per p for every lane.
template <class L, bool Inverse, std::size_t R>
void stageAcrossSubTransforms(const FftStage& stage, const float* __restrict xr,
                              const float* __restrict xi, float* __restrict yr,
                              float* __restrict yi) {
    using V = typename L::V;
    const std::size_t s = stage.stride;
    const std::size_t m = stage.length / R;
    for (std::size_t p = 0; p < m; ++p) {
        V wr[R], wi[R];
        // Output 0 has the factor w^0 = 1, so slot 0 of wr and wi stays unset and is never read.
        // The table holds forward twiddles; turn conjugates them for the inverse.
        for (std::size_t k = 1; k < R; ++k) {
            wr[k] = L::splat(stage.twiddleRe[(k - 1) * m + p]);
            wi[k] = L::splat(stage.twiddleIm[(k - 1) * m + p]);
        }
        // With R = 4, length 12 and stride 4, m is 3, and p = 1 reads runs of four floats from 4,
        // 16, 28 and 40 and writes them from 16, 20, 24 and 28.
        const float* inR = xr + s * p;
        const float* inI = xi + s * p;
        float* outR = yr + s * R * p;
        float* outI = yi + s * R * p;
        // There is no tail loop: a stride that is not a multiple of the lane count would read and
        // write past the run, which is why runStageAs tests it first.
        for (std::size_t q = 0; q < s; q += L::kLanes) {
            V ar[R], ai[R], br[R], bi[R];
            for (std::size_t j = 0; j < R; ++j) {
                ar[j] = L::load(inR + q + s * m * j);
                ai[j] = L::load(inI + q + s * m * j);
            }
            butterfly<Inverse, R>(ar, ai, br, bi);
            L::store(outR + q, br[0]);
            L::store(outI + q, bi[0]);
            for (std::size_t k = 1; k < R; ++k) {
                V cr, ci;
                // In a stage whose length equals its radix, p is only 0 and every twiddle is 1, so
                // the multiplication is skipped.
                if (m == 1) {
                    cr = br[k];
                    ci = bi[k];
                } else {
                    turn<Inverse>(br[k], bi[k], wr[k], wi[k], cr, ci);
                }
                L::store(outR + q + s * k, cr);
                L::store(outI + q + s * k, ci);
            }
        }
    }
}

// The first radix-4 stage (stride 1): lanes over p, whose twiddles are contiguous, and
// the four outputs of each butterfly written side by side by a transposing store.
template <class L, bool Inverse>
void firstRadix4Stage(const FftStage& stage, const float* __restrict xr, const float* __restrict xi,
                      float* __restrict yr, float* __restrict yi) {
    using V = typename L::V;
    const std::size_t m = stage.length / 4;
    // Needs m to be a multiple of the lane count, since each pass takes a full vector of
    // consecutive p.
    for (std::size_t p = 0; p < m; p += L::kLanes) {
        V ar[4], ai[4], br[4], bi[4];
        for (std::size_t j = 0; j < 4; ++j) {
            ar[j] = L::load(xr + p + m * j);
            ai[j] = L::load(xi + p + m * j);
        }
        butterfly<Inverse, 4>(ar, ai, br, bi);
        for (std::size_t k = 1; k < 4; ++k) {
            // Results may overwrite br[k] and bi[k] because turn takes its inputs by value.
            turn<Inverse>(br[k], bi[k], L::load(stage.twiddleRe + (k - 1) * m + p),
                          L::load(stage.twiddleIm + (k - 1) * m + p), br[k], bi[k]);
        }
        // Vector k holds output k of several butterflies, while the stage's order wants the four
        // outputs of one butterfly together at 4p + k. With four lanes, p = 4 fills 16 to 31, and
        // butterfly 4 owns 16 to 19.
        L::transposeStore4(yr + 4 * p, br[0], br[1], br[2], br[3]);
        L::transposeStore4(yi + 4 * p, bi[0], bi[1], bi[2], bi[3]);
    }
}

// Picks the vector form by stride and declines before anything is written, so the caller can try
// narrower lanes or scalar code on the same buffers.
template <class L, bool Inverse, std::size_t R>
bool runStageAs(const FftStage& stage, const float* xr, const float* xi, float* yr, float* yi) {
    if (stage.stride % L::kLanes == 0) {
        stageAcrossSubTransforms<L, Inverse, R>(stage, xr, xi, yr, yi);
        return true;
    }
    if constexpr (R == 4) {
        // A length of 48 gives m = 12, which four lanes divide but eight do not; the eight-lane
        // attempt then returns false and the four-lane one takes the stage.
        if (stage.stride == 1 && (stage.length / 4) % L::kLanes == 0) {
            firstRadix4Stage<L, Inverse>(stage, xr, xi, yr, yi);
            return true;
        }
    }
    return false;
}

// Turns the run-time radix into a template argument, so that the butterfly and its loops have
// fixed sizes.
template <class L, bool Inverse>
bool runStage(const FftStage& stage, const float* xr, const float* xi, float* yr, float* yi) {
    switch (stage.radix) {
        case 2:
            return runStageAs<L, Inverse, 2>(stage, xr, xi, yr, yi);
        case 3:
            return runStageAs<L, Inverse, 3>(stage, xr, xi, yr, yi);
        case 4:
            return runStageAs<L, Inverse, 4>(stage, xr, xi, yr, yi);
        case 5:
            return runStageAs<L, Inverse, 5>(stage, xr, xi, yr, yi);
        default:
            return false;
    }
}

// The real transform's rotations; see real_fft.cpp for the scalar forms they mirror.
template <class L>
bool packSamples(const RealFftRotations& r, const float* __restrict time, float* __restrict ur,
                 float* __restrict ui) {
    if (r.half % L::kLanes != 0) {
        return false;
    }
    // Multiplies each sample pair, read as a + ib, by its pre-rotation; unpackSamples multiplies
    // by the conjugate.
    for (std::size_t i = 0; i < r.half; i += L::kLanes) {
        typename L::V a, b;
        L::deinterleave(time + 2 * i, a, b);
        const auto pr = L::load(r.preRe + i), pi = L::load(r.preIm + i);
        L::store(ur + i, a * pr - b * pi);
        L::store(ui + i, a * pi + b * pr);
    }
    return true;
}

// Splits the half-length spectrum into two parts, E and O, by combining bin k with the conjugate
// of bin half - 1 - k, then writes E + O t with the post-rotation t.
template <class L>
bool unpackBands(const RealFftRotations& r, const float* __restrict vr, const float* __restrict vi,
                 float* __restrict bands) {
    if (r.half % L::kLanes != 0) {
        return false;
    }
    for (std::size_t k = 0; k < r.half; k += L::kLanes) {
        // Start of the mirrored block. With half = 16 and four lanes, k = 0 gives j = 12, and
        // reversing the lanes pairs bins 0, 1, 2, 3 with 15, 14, 13, 12. As half is a multiple of
        // the lane count, j reaches 0 at the last k and never wraps.
        const std::size_t j = r.half - k - L::kLanes;
        const auto rk = L::load(vr + k), ik = L::load(vi + k);
        const auto rj = L::reverse(L::load(vr + j)), ij = L::reverse(L::load(vi + j));
        const auto er = 0.5f * (rk + rj), ei = 0.5f * (ik - ij);
        // O is the difference Z[k] - conj(Z[j]) times -i/2, which is why its real part comes from
        // the imaginary inputs.
        const auto orr = 0.5f * (ik + ij), oi = -0.5f * (rk - rj);
        const auto tr = L::load(r.postRe + k), ti = L::load(r.postIm + k);
        L::interleave(bands + 2 * k, er + orr * tr - oi * ti, ei + orr * ti + oi * tr);
    }
    return true;
}

template <class L>
bool packBands(const RealFftRotations& r, const float* __restrict bands, float* __restrict ur,
               float* __restrict ui) {
    if (r.half % L::kLanes != 0) {
        return false;
    }
    // Each pass reads both mirrored blocks but writes only block k; block j gets its own pass
    // later, so bands must stay unchanged throughout.
    for (std::size_t k = 0; k < r.half; k += L::kLanes) {
        const std::size_t j = r.half - k - L::kLanes;
        typename L::V xr, xi, cr, ci;
        L::deinterleave(bands + 2 * k, xr, xi);
        L::deinterleave(bands + 2 * j, cr, ci);
        cr = L::reverse(cr);
        ci = L::reverse(ci);
        // With c = conj(X[j]): E' = X[k] + c, O' = (X[k] - c) conj(t_k), U' = E' + i O'.
        const auto er = xr + cr, ei = xi - ci;
        const auto dr = xr - cr, di = xi + ci;
        const auto tr = L::load(r.postRe + k), ti = L::load(r.postIm + k);
        const auto orr = dr * tr + di * ti;
        const auto oi = di * tr - dr * ti;
        // Adding i O' puts -oi in the real part and orr in the imaginary part. Nothing is halved
        // here, unlike in unpackBands.
        L::store(ur + k, er - oi);
        L::store(ui + k, ei + orr);
    }
    return true;
}

template <class L>
bool unpackSamples(const RealFftRotations& r, const float* __restrict vr,
                   const float* __restrict vi, float* __restrict time) {
    if (r.half % L::kLanes != 0) {
        return false;
    }
    for (std::size_t i = 0; i < r.half; i += L::kLanes) {
        const auto a = L::load(vr + i), b = L::load(vi + i);
        const auto pr = L::load(r.preRe + i), pi = L::load(r.preIm + i);
        // The product with the conjugate pre-rotation goes back as adjacent samples, real part
        // first, without scaling.
        L::interleave(time + 2 * i, a * pr + b * pi, b * pr - a * pi);
    }
    return true;
}

}  // namespace
}  // namespace vellantro::dsp
