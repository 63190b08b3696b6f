// The phase vocoder's gathering band loops on vector lanes (see vector_lanes.h): the
// prediction and the re-prediction factors, each band's neighbours fetched by index.
// Lanes mirror the scalar forms in phase_vocoder_kernels_impl.h operation for operation,
// and the bands past the last whole vector run through those. Included only by
// phase_vocoder_kernels_sse2.cpp and phase_vocoder_kernels_avx2.cpp.
#pragma once

#include <limits>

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
// half as long as a division followed by a square root. norm > 0. The step
// h y (3 - n y^2) is written as 3 h y - (h n y) y^2, whose three products after the
// estimate run side by side: two multiplications deep instead of four.
inline float gainByEstimate(float energy, float norm) {
    const float half = 0.5f * std::sqrt(energy);
    const float halfNorm = half * norm;
    const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(norm)));
    return (3.0f * half) * y - (halfNorm * y) * (y * y);
}

// The recursive sweeps four values at a time: within a group the recursion is a weighted
// prefix (two shifted steps), and only the carry from the group before is serial, one
// step per group instead of per value. Four lanes on every level: the carry's broadcast
// would cost more across 256-bit halves than the wider group saves.
inline __m128 broadcastLast(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
}
inline __m128 reversed(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The one-pole s = keep s + k x.
struct FourStepPole {
    float k, keep;
    __m128 keep1, keep2, powers;  // keep, keep^2, (keep .. keep^4)

    FourStepPole(float k, float keep)
        : k(k),
          keep(keep),
          keep1(_mm_set1_ps(keep)),
          keep2(_mm_set1_ps(keep * keep)),
          powers(_mm_setr_ps(keep, keep * keep, keep * keep * keep, keep * keep * keep * keep)) {}

    float one(float s, float x) const { return s * keep + x * k; }
    // x holds the next four inputs in sweep order; returns the four outputs, carry = last.
    __m128 four(__m128 x, __m128& carry) const {
        __m128 z = _mm_mul_ps(x, _mm_set1_ps(k));
        z = _mm_add_ps(z,
                       _mm_mul_ps(keep1, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(z), 4))));
        z = _mm_add_ps(z,
                       _mm_mul_ps(keep2, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(z), 8))));
        const __m128 y = _mm_add_ps(z, _mm_mul_ps(powers, carry));
        carry = broadcastLast(y);
        return y;
    }
};

// The peak hold s = max(f s, x) (Max) or the valley fill s = min(f s, x).
template <bool Max>
struct FourStepHold {
    float f;
    __m128 f1, f2, powers, fill;  // fill: the identity of the max or min

    explicit FourStepHold(float f)
        : f(f),
          f1(_mm_set1_ps(f)),
          f2(_mm_set1_ps(f * f)),
          powers(_mm_setr_ps(f, f * f, f * f * f, f * f * f * f)),
          fill(_mm_set1_ps(Max ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity())) {}

    static __m128 pick(__m128 a, __m128 b) { return Max ? _mm_max_ps(a, b) : _mm_min_ps(a, b); }
    float one(float s, float x) const {
        const float held = s * f;
        return Max ? (held < x ? x : held) : (x < held ? x : held);
    }
    __m128 four(__m128 x, __m128& carry) const {
        const __m128 up1 = _mm_move_ss(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 1, 0, 0)), fill);
        __m128 z = pick(x, _mm_mul_ps(f1, up1));
        z = pick(z, _mm_mul_ps(f2, _mm_movelh_ps(fill, z)));
        const __m128 y = pick(z, _mm_mul_ps(powers, carry));
        carry = broadcastLast(y);
        return y;
    }
};

// One downward then one upward sweep of `step` over count values; s runs on across both.
template <class Step>
float sweepDownUp(float* values, std::size_t count, const Step& step, float s) {
    const std::size_t rest = count % 4;
    // Downward: the top `rest` values one by one, then groups read in reverse.
    for (std::size_t b = count; b-- > count - rest;) {
        s = step.one(s, values[b]);
        values[b] = s;
    }
    __m128 carry = _mm_set1_ps(s);
    for (std::size_t b = count - rest; b >= 4; b -= 4) {
        const __m128 y = step.four(reversed(_mm_loadu_ps(values + b - 4)), carry);
        _mm_storeu_ps(values + b - 4, reversed(y));
    }
    // Upward: groups, then the top `rest` one by one.
    for (std::size_t b = 0; b + 4 <= count; b += 4) {
        _mm_storeu_ps(values + b, step.four(_mm_loadu_ps(values + b), carry));
    }
    s = _mm_cvtss_f32(carry);
    for (std::size_t b = count - rest; b < count; ++b) {
        s = step.one(s, values[b]);
        values[b] = s;
    }
    return s;
}

inline void smoothSweepsOn(float* values, std::size_t count, float k, float& state) {
    state = sweepDownUp(values, count, FourStepPole(k, 1.0f - k), state);
}

inline void envelopeSweepsOn(float* values, std::size_t count, float decay) {
    float r = 0.0f;
    const FourStepHold<true> hold(decay);
    r = sweepDownUp(values, count, hold, r);
    r = sweepDownUp(values, count, hold, r);
    const FourStepHold<false> fill(1.0f / decay);
    r = sweepDownUp(values, count, fill, r);
    sweepDownUp(values, count, fill, r);
}

template <class L>
void formantGainsOn(const FormantGains& a) {
    using V = typename L::V;
    const std::size_t whole = a.count - a.count % L::kLanes;
    const V tonality = L::splat(a.tonalityLimit);
    const V top = L::splat(static_cast<float>(a.count));
    const V size = L::splat(a.fftSize);
    for (std::size_t b = 0; b < whole; b += L::kLanes) {
        V f = (L::splat(static_cast<float>(b)) + L::ramp() + 0.5f) / size;
        if (a.compensation) {
            f = L::select(L::greater(f, tonality), f + (a.pitchRatio - 1.0f) * a.tonalityLimit,
                          a.pitchRatio * f);
        }
        V v = f * a.formantRatioInverse;
        v = L::select(L::greater(v, tonality), f + (1.0f - a.formantRatio) * a.tonalityLimit, v);
        const V d = size * v - 0.5f;
        const V at = L::min(L::max(d, L::splat(0.0f)), top);
        const typename L::I j = L::truncate(at);
        const V t = at - L::toFloat(j);
        const V low = L::gather(a.envelope, j);
        const V high = L::gather(a.envelope, L::add(j, L::splat(std::int32_t{1})));
        const V target = L::keep(L::atLeast(d, L::splat(0.0f)), low + (high - low) * t);
        L::store(a.gain + b, target / (L::load(a.envelope + b) + 1e-30f));
    }
    for (std::size_t b = whole; b < a.count; ++b) {
        a.gain[b] = formantGain(a, b);
    }
}

template <class L>
float peakBandsOn(const float* energy, const float* smoothed, std::size_t count,
                  std::uint64_t* above) {
    using V = typename L::V;
    std::fill_n(above, (count + 63) / 64, std::uint64_t{0});
    V loudest = L::splat(0.0f);
    std::size_t b = 0;
    for (; b + L::kLanes <= count; b += L::kLanes) {
        const V e = L::load(energy + b);
        loudest = L::max(e, loudest);  // NaN keeps the maximum so far, as std::max does
        above[b / 64] |= std::uint64_t{L::bitsOf(L::greater(e, L::load(smoothed + b)))} << (b % 64);
    }
    alignas(32) float lanes[L::kLanes];
    L::store(lanes, loudest);
    float largest = 0.0f;
    for (const float v : lanes) {
        largest = std::max(largest, v);
    }
    for (; b < count; ++b) {
        largest = std::max(largest, energy[b]);
        if (energy[b] > smoothed[b]) {
            above[b / 64] |= std::uint64_t{1} << (b % 64);
        }
    }
    return largest;
}

// Two accumulators so that the additions do not wait on each other.
template <class L>
float dotOn(const float* a, const float* b, std::size_t count) {
    using V = typename L::V;
    V s0 = L::splat(0.0f), s1 = L::splat(0.0f);
    std::size_t i = 0;
    for (; i + 2 * L::kLanes <= count; i += 2 * L::kLanes) {
        s0 = s0 + L::load(a + i) * L::load(b + i);
        s1 = s1 + L::load(a + i + L::kLanes) * L::load(b + i + L::kLanes);
    }
    float sum = L::sum(s0 + s1);
    for (; i < count; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

template <class L>
void repredictSliceOn(const RepredictSlice& a) {
    factorsOn<L>(a, a.begin, factorsEnd(a));
    finishSliceWith(a, gainByEstimate);
}

}  // namespace
}  // namespace vellantro::dsp
