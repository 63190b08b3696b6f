// The phase vocoder's band loops, one table per instruction set: the scalar reference,
// SSE2 and AVX2 with FMA. The loops are written once (phase_vocoder_kernels_impl.h) in a
// branch-free form the compiler vectorises for each set; every set gives the same result
// within float rounding. Complex values are (re, im) float pairs. Nothing here
// allocates, locks or makes a system call: audio thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/simd_level.h"

namespace vellantro::dsp {

// Per output band: the input energy, input and previous input interpolated at the band's
// input position (map), the previous input turned by the phase a sinusoid there advances
// in one interval, and the output advanced by the phase the input moved since then.
struct PredictBands {
    std::size_t count;
    const float* map;  // (inputBin, freqGrad) per band
    const float* inputEnergy;
    const float* input;
    const float* prevInput;
    float turnsPerBand;  // interval / fftSize
    bool turn;
    float* predictionEnergy;  // in: the previous block's; out: this block's
    float* predictionInput;
    float* output;  // updated in place
};

// One slice [begin, end) of the vertical re-prediction with the same offset for every
// use: each band's phase from its neighbours one and `longStep` bands away (the lower
// ones already finished in this pass), its magnitude from the predicted energy.
struct RepredictSlice {
    std::size_t count;
    std::size_t begin;
    std::size_t end;
    std::size_t longStep;
    float offset;
    const float* map;
    const float* input;
    const float* predictionEnergy;
    const float* predictionInput;
    float* output;
    // Scratch of count entries each (pairs): factors against the neighbours' input, and
    // the terms that use this pass's not yet updated upper neighbours.
    float* nearFactor;
    float* farFactor;
    float* upper;
};

// Per band, the gain that moves the formant envelope: the envelope read at the band's
// formant-shifted position (linear between bands, 0 below band 0) over its own value.
struct FormantGains {
    std::size_t count;
    float fftSize;
    bool compensation;  // the position follows the pitch map first
    float pitchRatio;
    float tonalityLimit;
    float formantRatio;
    float formantRatioInverse;
    const float* envelope;  // count + 2 values
    float* gain;
};

struct PhaseVocoderKernels {
    void (*predict)(const PredictBands& bands);
    void (*repredict)(const RepredictSlice& slice);
    // One downward then one upward one-pole sweep over count values with coefficient k;
    // the state runs on across sweeps and calls.
    void (*smooth)(float* values, std::size_t count, float k, float& state);
    // The formant envelope's peak-hold then valley-fill sweeps with decay in (0, 1).
    void (*envelope)(float* values, std::size_t count, float decay);
    void (*formantGains)(const FormantGains& bands);
    // Sets bit b of above (64 bands a word, (count + 63) / 64 words, the bits past count
    // clear) where energy[b] > smoothed[b], and returns the largest energy (0 if none
    // is larger).
    float (*peakBands)(const float* energy, const float* smoothed, std::size_t count,
                       std::uint64_t* above);
    // sum of a[i] * b[i] for i < count.
    float (*dot)(const float* a, const float* b, std::size_t count);
    // values[b] *= rotation[b] for count complex values.
    void (*rotate)(float* values, const float* rotation, std::size_t count);
};

[[nodiscard]] const PhaseVocoderKernels& phaseVocoderKernelsFor(SimdLevel level);
const PhaseVocoderKernels& phaseVocoderKernelsScalar();
const PhaseVocoderKernels& phaseVocoderKernelsSse2();
const PhaseVocoderKernels& phaseVocoderKernelsAvx2();

}  // namespace vellantro::dsp
