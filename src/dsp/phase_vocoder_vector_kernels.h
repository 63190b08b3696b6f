// The phase vocoder's gathering band loops on vector lanes (see vector_lanes.h): the
// prediction and the re-prediction factors, each band's neighbours fetched by index.
// Lanes mirror the scalar forms in phase_vocoder_kernels_impl.h operation for operation,
// and the bands past the last whole vector run through those. Included only by
// phase_vocoder_kernels_sse2.cpp and phase_vocoder_kernels_avx2.cpp.
#pragma once

#include "dsp/phase_vocoder_kernels_impl.h"
#include "dsp/vector_lanes.h"

namespace vellantro::dsp {
namespace {

template <class L>
struct VectorNeighbours {
    typename L::I i0, i1;
    typename L::V w0, w1;
};

// floorWithin and neighbours() on lanes.
template <class L>
VectorNeighbours<L> neighboursAt(typename L::V y, std::int32_t count, typename L::I& floorIndex,
                                 typename L::V& fraction) {
    using V = typename L::V;
    using I = typename L::I;
    // max() gives its second operand for NaN, so NaN becomes -2 as in floorWithin.
    const V bounded =
        L::min(L::max(y, L::splat(-2.0f)), L::splat(static_cast<float>(count) + 1.0f));
    I j = L::truncate(bounded);
    V below = L::toFloat(j);
    const V over = L::greater(below, bounded);
    j = L::add(j, L::bits(over));  // the mask is -1 where truncation rounded up
    below = below - L::keep(over, L::splat(1.0f));
    const V t = bounded - below;
    const I j1 = L::add(j, L::splat(std::int32_t{1}));
    const I none = L::splat(std::int32_t{-1});
    const I top = L::splat(count);
    VectorNeighbours<L> n;
    n.i0 = L::clamp(j, 0, count - 1);
    n.i1 = L::clamp(j1, 0, count - 1);
    n.w0 = L::keep(L::both(L::greater(j, none), L::greater(top, j)), 1.0f - t);
    n.w1 = L::keep(L::both(L::greater(j1, none), L::greater(top, j1)), t);
    floorIndex = j;
    fraction = t;
    return n;
}

template <class L>
void interpolatePairs(const float* base, const VectorNeighbours<L>& at, typename L::V& re,
                      typename L::V& im) {
    typename L::V r0, i0, r1, i1;
    L::gatherPairs(base, at.i0, r0, i0);
    L::gatherPairs(base, at.i1, r1, i1);
    re = r0 * at.w0 + r1 * at.w1;
    im = i0 * at.w0 + i1 * at.w1;
}

template <class L>
void predictBandsOn(const PredictBands& a) {
    using V = typename L::V;
    const std::size_t n = a.count;
    const auto count = static_cast<std::int32_t>(n);
    const std::size_t whole = n - n % L::kLanes;
    for (std::size_t b = 0; b < whole; b += L::kLanes) {
        V x, grad;
        L::deinterleave(a.map + 2 * b, x, grad);
        typename L::I j;
        V t;
        const VectorNeighbours<L> at = neighboursAt<L>(x, count, j, t);
        V turnRe = L::splat(1.0f), turnIm = L::splat(0.0f);
        if (a.turn) {
            const V position = L::toFloat(j) + t;
            const V turns = (position + 0.5f) * a.turnsPerBand;
            const V rest = turns - ((turns + kRound) - kRound);
            V c, s;
            unitTurn(rest * kPi, c, s);
            turnRe = c * c - s * s;
            turnIm = 2.0f * c * s;
        }
        const V energy =
            L::gather(a.inputEnergy, at.i0) * at.w0 + L::gather(a.inputEnergy, at.i1) * at.w1;
        V inR, inI, pR0, pI0;
        interpolatePairs<L>(a.input, at, inR, inI);
        interpolatePairs<L>(a.prevInput, at, pR0, pI0);
        const V pR = pR0 * turnRe - pI0 * turnIm;
        const V pI = pR0 * turnIm + pI0 * turnRe;
        const V previousEnergy = L::load(a.predictionEnergy + b);
        const V energyNow = energy * L::max(grad, L::splat(0.0f));
        L::store(a.predictionEnergy + b, energyNow);
        L::interleave(a.predictionInput + 2 * b, inR, inI);
        const V scale = 1.0f / (L::max(energyNow, previousEnergy) + 1e-15f);
        const V dR = inR * pR + inI * pI;
        const V dI = inI * pR - inR * pI;
        V oR, oI;
        L::deinterleave(a.output + 2 * b, oR, oI);
        L::interleave(a.output + 2 * b, (oR * dR - oI * dI) * scale, (oR * dI + oI * dR) * scale);
    }
    for (std::size_t b = whole; b < n; ++b) {
        predictBand(a, b);
    }
}

template <class L>
void factorsOn(const RepredictSlice& a, std::size_t from, std::size_t to) {
    using V = typename L::V;
    const auto count = static_cast<std::int32_t>(a.count);
    const float farD = static_cast<float>(a.longStep) * a.offset;
    auto factor = [&](V y, V pR, V pI, float* out) {
        typename L::I j;
        V t;
        const VectorNeighbours<L> at = neighboursAt<L>(y, count, j, t);
        V vR, vI;
        interpolatePairs<L>(a.input, at, vR, vI);
        L::interleave(out, pR * vR + pI * vI, pI * vR - pR * vI);
    };
    std::size_t b = from;
    for (; b + L::kLanes <= to; b += L::kLanes) {
        V x, grad, pR, pI;
        L::deinterleave(a.map + 2 * b, x, grad);
        L::deinterleave(a.predictionInput + 2 * b, pR, pI);
        factor(x - a.offset, pR, pI, a.nearFactor + 2 * b);
        factor(x - farD, pR, pI, a.farFactor + 2 * b);
    }
    bandFactors(a, b, to);
}

// sqrt(energy / norm) from the reciprocal square root estimate and one Newton step
// (relative error below 3e-7): the band-to-band chain waits on this, and it is about
// half as long as a division followed by a square root. norm > 0.
inline float gainByEstimate(float energy, float norm) {
    const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(norm)));
    const float half = 0.5f * std::sqrt(energy) * y;
    return half * (3.0f - norm * y * y);
}

// The one-pole sweeps four values at a time: within a group the recursion is a weighted
// prefix sum (two shifted adds), and only the carry from the group before is serial, one
// multiply-add per group instead of per value.
struct FourStepPole {
    __m128 keep1, keep2, powers;  // keep, keep^2, (keep .. keep^4)
    float k;

    FourStepPole(float k, float keep)
        : keep1(_mm_set1_ps(keep)),
          keep2(_mm_set1_ps(keep * keep)),
          powers(_mm_setr_ps(keep, keep * keep, keep * keep * keep, keep * keep * keep * keep)),
          k(k) {}

    // x holds the next four inputs in sweep order; returns the four outputs, carry = last.
    __m128 run(__m128 x, __m128& carry) const {
        __m128 z = _mm_mul_ps(x, _mm_set1_ps(k));
        z = _mm_add_ps(z,
                       _mm_mul_ps(keep1, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(z), 4))));
        z = _mm_add_ps(z,
                       _mm_mul_ps(keep2, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(z), 8))));
        const __m128 y = _mm_add_ps(z, _mm_mul_ps(powers, carry));
        carry = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3));
        return y;
    }
};

inline void smoothSweepsOn(float* values, std::size_t count, float k, float& state) {
    const float keep = 1.0f - k;
    const FourStepPole pole(k, keep);
    const std::size_t rest = count % 4;
    float s = state;
    // Downward: the top `rest` values one by one, then groups read in reverse.
    for (std::size_t b = count; b-- > count - rest;) {
        s = s * keep + values[b] * k;
        values[b] = s;
    }
    __m128 carry = _mm_set1_ps(s);
    for (std::size_t b = count - rest; b >= 4; b -= 4) {
        const __m128 x = _mm_loadu_ps(values + b - 4);
        const __m128 y = pole.run(_mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)), carry);
        _mm_storeu_ps(values + b - 4, _mm_shuffle_ps(y, y, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    // Upward: groups, then the top `rest` one by one.
    for (std::size_t b = 0; b + 4 <= count; b += 4) {
        _mm_storeu_ps(values + b, pole.run(_mm_loadu_ps(values + b), carry));
    }
    s = _mm_cvtss_f32(carry);
    for (std::size_t b = count - rest; b < count; ++b) {
        s = s * keep + values[b] * k;
        values[b] = s;
    }
    state = s;
}

template <class L>
void repredictSliceOn(const RepredictSlice& a) {
    factorsOn<L>(a, a.begin, factorsEnd(a));
    finishSliceWith(a, gainByEstimate);
}

}  // namespace
}  // namespace vellantro::dsp
