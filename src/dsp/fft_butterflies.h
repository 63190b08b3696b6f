// The R-point DFTs the FFT stages are built from, written once over the element type:
// float for the scalar path, or a GCC vector type (__m128, __m256) whose lanes are
// independent butterflies. Internal to the FFT sources; each including file gets its own
// copy, so code built for AVX2 never stands in for the baseline one.
#pragma once

#include <cstddef>

namespace vellantro::dsp {
namespace {

// One R-point DFT on registers; Inverse flips the sign of the exponent.
template <bool Inverse, std::size_t R, typename T>
inline void butterfly(const T* ar, const T* ai, T* br, T* bi) {
    // Multiplication by -i (forward) or +i (inverse): (re, im) -> (im, -re) or (-im, re).
    constexpr float sign = Inverse ? -1.0f : 1.0f;
    if constexpr (R == 2) {
        br[0] = ar[0] + ar[1];
        bi[0] = ai[0] + ai[1];
        br[1] = ar[0] - ar[1];
        bi[1] = ai[0] - ai[1];
    } else if constexpr (R == 3) {
        constexpr float kSin60 = 0.866025403784438646763f;
        const T tr = ar[1] + ar[2], ti = ai[1] + ai[2];
        const T dr = ar[1] - ar[2], di = ai[1] - ai[2];
        const T mr = ar[0] - 0.5f * tr, mi = ai[0] - 0.5f * ti;
        // -i * sin60 * d
        const T rr = (sign * kSin60) * di, ri = (-sign * kSin60) * dr;
        br[0] = ar[0] + tr;
        bi[0] = ai[0] + ti;
        br[1] = mr + rr;
        bi[1] = mi + ri;
        br[2] = mr - rr;
        bi[2] = mi - ri;
    } else if constexpr (R == 4) {
        const T s0r = ar[0] + ar[2], s0i = ai[0] + ai[2];
        const T d0r = ar[0] - ar[2], d0i = ai[0] - ai[2];
        const T s1r = ar[1] + ar[3], s1i = ai[1] + ai[3];
        const T d1r = ar[1] - ar[3], d1i = ai[1] - ai[3];
        br[0] = s0r + s1r;
        bi[0] = s0i + s1i;
        br[2] = s0r - s1r;
        bi[2] = s0i - s1i;
        // -i * d1 (forward) or +i * d1 (inverse)
        if constexpr (Inverse) {
            br[1] = d0r - d1i;
            bi[1] = d0i + d1r;
            br[3] = d0r + d1i;
            bi[3] = d0i - d1r;
        } else {
            br[1] = d0r + d1i;
            bi[1] = d0i - d1r;
            br[3] = d0r - d1i;
            bi[3] = d0i + d1r;
        }
    } else {
        static_assert(R == 5, "radix 2, 3, 4 or 5");
        constexpr float c1 = 0.309016994374947424102f;   // cos(2 pi / 5)
        constexpr float c2 = -0.809016994374947424102f;  // cos(4 pi / 5)
        constexpr float s1 = 0.951056516295153572116f;   // sin(2 pi / 5)
        constexpr float s2 = 0.587785252292473129169f;   // sin(4 pi / 5)
        const T t1r = ar[1] + ar[4], t1i = ai[1] + ai[4];
        const T t2r = ar[2] + ar[3], t2i = ai[2] + ai[3];
        const T d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
        const T d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
        const T m1r = ar[0] + c1 * t1r + c2 * t2r, m1i = ai[0] + c1 * t1i + c2 * t2i;
        const T m2r = ar[0] + c2 * t1r + c1 * t2r, m2i = ai[0] + c2 * t1i + c1 * t2i;
        const T e1r = s1 * d1r + s2 * d2r, e1i = s1 * d1i + s2 * d2i;
        const T e2r = s2 * d1r - s1 * d2r, e2i = s2 * d1i - s1 * d2i;
        // -i * e
        const T r1r = sign * e1i, r1i = -sign * e1r;
        const T r2r = sign * e2i, r2i = -sign * e2r;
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

// b * w, or b * conj(w) for the inverse, on split values.
template <bool Inverse, typename T>
inline void turn(T br, T bi, T wr, T wi, T& yr, T& yi) {
    if constexpr (Inverse) {
        yr = br * wr + bi * wi;
        yi = bi * wr - br * wi;
    } else {
        yr = br * wr - bi * wi;
        yi = br * wi + bi * wr;
    }
}

}  // namespace
}  // namespace vellantro::dsp
