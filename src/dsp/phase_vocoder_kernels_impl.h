// The phase vocoder's band loops, written once without branches in the vectorisable
// loops (indices clamped, out-of-range neighbours given weight 0) so that the compiler
// vectorises them for the instruction set each including file is built for. Included
// only by phase_vocoder_kernels_{scalar,sse2,avx2}.cpp; everything here has internal
// linkage so that no file's code stands in for another's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/phase_vocoder_kernels.h"

namespace vellantro::dsp {
namespace {

constexpr float kSilentPhase = 1e-15f;

// e^(i phi) for |phi| <= pi / 2 by its Taylor series, within 5e-7 of the exact value; on
// floats or on vectors of them.
template <typename T>
inline void unitTurn(T phi, T& c, T& s) {
    const T p2 = phi * phi;
    c = 1.0f +
        p2 * (-1.0f / 2 +
              p2 * (1.0f / 24 + p2 * (-1.0f / 720 + p2 * (1.0f / 40320 + p2 * (-1.0f / 3628800)))));
    s = phi *
        (1.0f + p2 * (-1.0f / 6 +
                      p2 * (1.0f / 120 +
                            p2 * (-1.0f / 5040 + p2 * (1.0f / 362880 + p2 * (-1.0f / 39916800))))));
}

// floor(y) kept inside [-2, count + 1] (NaN gives -2: outside the bands) and the
// fraction above it.
inline std::int32_t floorWithin(float y, std::int32_t count, float& fraction) {
    const float top = static_cast<float>(count) + 1.0f;
    float bounded = y > -2.0f ? y : -2.0f;
    bounded = bounded < top ? bounded : top;
    auto j = static_cast<std::int32_t>(bounded);
    float below = static_cast<float>(j);
    const bool over = below > bounded;
    j -= over ? 1 : 0;
    below -= over ? 1.0f : 0.0f;
    fraction = bounded - below;
    return j;
}

// The linear interpolation between bands j and j + 1 at fraction t, as two clamped
// indices and weights: a band outside [0, count) weighs 0.
struct Neighbours {
    std::int32_t i0, i1;
    float w0, w1;
};
inline Neighbours neighbours(std::int32_t j, float t, std::int32_t count) {
    const std::int32_t j1 = j + 1;
    Neighbours n;
    n.i0 = j < 0 ? 0 : (j >= count ? count - 1 : j);
    n.i1 = j1 < 0 ? 0 : (j1 >= count ? count - 1 : j1);
    n.w0 = (j >= 0 && j < count) ? 1.0f - t : 0.0f;
    n.w1 = (j1 >= 0 && j1 < count) ? t : 0.0f;
    return n;
}

// The previous input is interpolated at the output band's input position and then turned
// by the phase a sinusoid there advances in one interval, 2 pi interval (x + 1/2) /
// fftSize: whole turns are taken off, and the rest is the square of a short series for
// half the angle.
constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
constexpr float kPi = 3.14159265358979323846f;

inline void predictBand(const PredictBands& a, std::size_t b) {
    const auto count = static_cast<std::int32_t>(a.count);
    float t;
    const std::int32_t j = floorWithin(a.map[2 * b], count, t);
    const float position = static_cast<float>(j) + t;  // the bounded input position
    const float turns = (position + 0.5f) * a.turnsPerBand;
    const float rest = turns - ((turns + kRound) - kRound);  // within half a turn
    float c, s;
    unitTurn(rest * kPi, c, s);
    const float turnRe = a.turn ? c * c - s * s : 1.0f;
    const float turnIm = a.turn ? 2.0f * c * s : 0.0f;

    const Neighbours at = neighbours(j, t, count);
    const float* input = a.input;
    const float* prevInput = a.prevInput;
    const float energy = a.inputEnergy[at.i0] * at.w0 + a.inputEnergy[at.i1] * at.w1;
    const float inR = input[2 * at.i0] * at.w0 + input[2 * at.i1] * at.w1;
    const float inI = input[2 * at.i0 + 1] * at.w0 + input[2 * at.i1 + 1] * at.w1;
    const float pR0 = prevInput[2 * at.i0] * at.w0 + prevInput[2 * at.i1] * at.w1;
    const float pI0 = prevInput[2 * at.i0 + 1] * at.w0 + prevInput[2 * at.i1 + 1] * at.w1;
    const float pR = pR0 * turnRe - pI0 * turnIm;
    const float pI = pR0 * turnIm + pI0 * turnRe;
    const float grad = a.map[2 * b + 1];
    const float previousEnergy = a.predictionEnergy[b];
    const float energyNow = energy * (grad > 0.0f ? grad : 0.0f);
    a.predictionEnergy[b] = energyNow;
    a.predictionInput[2 * b] = inR;
    a.predictionInput[2 * b + 1] = inI;
    const float scale = 1.0f / ((energyNow > previousEnergy ? energyNow : previousEnergy) + 1e-15f);
    // output * input * conj(previous) / divisor
    const float dR = inR * pR + inI * pI;
    const float dI = inI * pR - inR * pI;
    const float oR = a.output[2 * b], oI = a.output[2 * b + 1];
    a.output[2 * b] = (oR * dR - oI * dI) * scale;
    a.output[2 * b + 1] = (oR * dI + oI * dR) * scale;
}

inline void predictBands(const PredictBands& a) {
    for (std::size_t b = 0; b < a.count; ++b) {
        predictBand(a, b);
    }
}

// factor = predicted * conj(input interpolated at y).
inline void factorAgainst(const float* input, std::int32_t count, float y, float predR, float predI,
                          float* factor) {
    float t;
    const std::int32_t j = floorWithin(y, count, t);
    const Neighbours at = neighbours(j, t, count);
    const float vR = input[2 * at.i0] * at.w0 + input[2 * at.i1] * at.w1;
    const float vI = input[2 * at.i0 + 1] * at.w0 + input[2 * at.i1 + 1] * at.w1;
    factor[0] = predR * vR + predI * vI;
    factor[1] = predI * vR - predR * vI;
}

// Each band's factors against its neighbours' input one and longStep bands lower.
inline void bandFactors(const RepredictSlice& a, std::size_t from, std::size_t to) {
    const auto count = static_cast<std::int32_t>(a.count);
    const float farD = static_cast<float>(a.longStep) * a.offset;
    for (std::size_t b = from; b < to; ++b) {
        const float x = a.map[2 * b];
        const float pR = a.predictionInput[2 * b], pI = a.predictionInput[2 * b + 1];
        factorAgainst(a.input, count, x - a.offset, pR, pI, a.nearFactor + 2 * b);
        factorAgainst(a.input, count, x - farD, pR, pI, a.farFactor + 2 * b);
    }
}

// sqrt(energy / norm), the magnitude a band's phase is scaled by.
inline float gainByDivision(float energy, float norm) {
    return std::sqrt(energy / norm);
}

// The slice once its factors are known; gainOf(energy, norm) gives each band's gain.
template <typename Gain>
void finishSliceWith(const RepredictSlice& a, Gain gainOf) {
    const std::size_t n = a.count;
    const std::size_t step = a.longStep;
    const std::size_t begin = a.begin;
    const std::size_t end = a.end;
    const float* __restrict predicted = a.predictionInput;
    const float* __restrict energy = a.predictionEnergy;
    const float* __restrict nearF = a.nearFactor;
    const float* __restrict farF = a.farFactor;
    float* __restrict upper = a.upper;
    float* __restrict out = a.output;
    // The upper neighbours are not yet updated in this pass, so their terms are known.
    const std::size_t whole = n > step ? (end < n - step ? end : n - step) : begin;
    std::size_t b = begin;
    for (; b < whole; ++b) {
        const float aR = out[2 * b + 2], aI = out[2 * b + 3];
        const float fR = nearF[2 * b + 2], fI = nearF[2 * b + 3];
        const float cR = out[2 * (b + step)], cI = out[2 * (b + step) + 1];
        const float gR = farF[2 * (b + step)], gI = farF[2 * (b + step) + 1];
        // a * conj(f) + c * conj(g)
        upper[2 * b] = (aR * fR + aI * fI) + (cR * gR + cI * gI);
        upper[2 * b + 1] = (aI * fR - aR * fI) + (cI * gR - cR * gI);
    }
    // Near the top only the neighbour one band up remains, and the top band has none.
    const std::size_t withNear = end < n - 1 ? end : n - 1;
    for (; b < withNear; ++b) {
        const float aR = out[2 * b + 2], aI = out[2 * b + 3];
        const float fR = nearF[2 * b + 2], fI = nearF[2 * b + 3];
        upper[2 * b] = aR * fR + aI * fI;
        upper[2 * b + 1] = aI * fR - aR * fI;
    }
    for (; b < end; ++b) {
        upper[2 * b] = 0.0f;
        upper[2 * b + 1] = 0.0f;
    }
    // The band-to-band chain. A finished band is kept as phase and gain, so that the next
    // band's product with its phase runs while the gain is still being computed.
    float phaseR = 0.0f, phaseI = 0.0f, gain = 0.0f;
    if (begin > 0) {
        phaseR = out[2 * begin - 2];
        phaseI = out[2 * begin - 1];
        gain = 1.0f;
    }
    for (b = begin; b < end; ++b) {
        float sR = upper[2 * b], sI = upper[2 * b + 1];
        if (b >= step) {
            const float cR = out[2 * (b - step)], cI = out[2 * (b - step) + 1];
            const float gR = farF[2 * b], gI = farF[2 * b + 1];
            sR += cR * gR - cI * gI;
            sI += cR * gI + cI * gR;
        }
        if (b > 0) {
            const float fR = nearF[2 * b], fI = nearF[2 * b + 1];
            const float pR = phaseR * fR - phaseI * fI;
            const float pI = phaseR * fI + phaseI * fR;
            sR += gain * pR;
            sI += gain * pI;
        }
        float norm = sR * sR + sI * sI;
        if (norm <= kSilentPhase) {
            sR = predicted[2 * b];
            sI = predicted[2 * b + 1];
            norm = sR * sR + sI * sI + kSilentPhase;
        }
        gain = gainOf(energy[b], norm);
        out[2 * b] = sR * gain;
        out[2 * b + 1] = sI * gain;
        phaseR = sR;
        phaseI = sI;
    }
}

inline void smoothSweeps(float* __restrict values, std::size_t count, float k, float& state) {
    const float keep = 1.0f - k;
    float s = state;
    for (std::size_t b = count; b-- > 0;) {
        s = s * keep + values[b] * k;
        values[b] = s;
    }
    for (std::size_t b = 0; b < count; ++b) {
        s = s * keep + values[b] * k;
        values[b] = s;
    }
    state = s;
}

// Peak-hold sweeps (max) then valley-fill sweeps (min) with `decay` per band, two of each
// down and up, the state running on from 0 across all eight. decay > 0.
inline void envelopeSweeps(float* __restrict e, std::size_t count, float decay) {
    float r = 0.0f;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t b = count; b-- > 0;) {
            r = std::max(r * decay, e[b]);
            e[b] = r;
        }
        for (std::size_t b = 0; b < count; ++b) {
            r = std::max(r * decay, e[b]);
            e[b] = r;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t b = count; b-- > 0;) {
            r = std::min(r / decay, e[b]);
            e[b] = r;
        }
        for (std::size_t b = 0; b < count; ++b) {
            r = std::min(r / decay, e[b]);
            e[b] = r;
        }
    }
}

inline float formantGain(const FormantGains& a, std::size_t b) {
    const float size = a.fftSize;
    float f = (static_cast<float>(b) + 0.5f) / size;
    if (a.compensation) {
        f = f <= a.tonalityLimit ? a.pitchRatio * f : f + (a.pitchRatio - 1.0f) * a.tonalityLimit;
    }
    float v = f * a.formantRatioInverse;
    if (v > a.tonalityLimit) {
        v = f + (1.0f - a.formantRatio) * a.tonalityLimit;
    }
    const float d = size * v - 0.5f;
    float target = 0.0f;
    if (d >= 0.0f) {
        const float top = static_cast<float>(a.count);
        const float at = d < top ? d : top;
        const auto j = static_cast<std::size_t>(at);
        const float t = at - static_cast<float>(j);
        target = a.envelope[j] + (a.envelope[j + 1] - a.envelope[j]) * t;
    }
    return target / (a.envelope[b] + 1e-30f);
}

inline void formantGains(const FormantGains& a) {
    for (std::size_t b = 0; b < a.count; ++b) {
        a.gain[b] = formantGain(a, b);
    }
}

inline float peakBands(const float* energy, const float* smoothed, std::size_t count,
                       std::uint64_t* above) {
    std::fill_n(above, (count + 63) / 64, std::uint64_t{0});
    float loudest = 0.0f;
    for (std::size_t b = 0; b < count; ++b) {
        loudest = std::max(loudest, energy[b]);
        if (energy[b] > smoothed[b]) {
            above[b / 64] |= std::uint64_t{1} << (b % 64);
        }
    }
    return loudest;
}

inline float dot(const float* a, const float* b, std::size_t count) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

inline void rotateBands(float* __restrict values, const float* __restrict rotation,
                        std::size_t count) {
    for (std::size_t b = 0; b < count; ++b) {
        const float vR = values[2 * b], vI = values[2 * b + 1];
        const float rR = rotation[2 * b], rI = rotation[2 * b + 1];
        values[2 * b] = vR * rR - vI * rI;
        values[2 * b + 1] = vR * rI + vI * rR;
    }
}

// The end of the factors a slice needs: a band's upward terms reuse the downward factors
// of the bands above it, up to longStep bands past the slice.
inline std::size_t factorsEnd(const RepredictSlice& a) {
    return a.end + a.longStep < a.count ? a.end + a.longStep : a.count;
}

inline void repredictSlice(const RepredictSlice& a) {
    bandFactors(a, a.begin, factorsEnd(a));
    finishSliceWith(a, gainByDivision);
}

}  // namespace
}  // namespace vellantro::dsp
