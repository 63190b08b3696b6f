// Vector kernels of the complex and real FFTs, one table per instruction set. A kernel
// returns false, having written nothing, for a shape it has no vector form for; the
// caller then runs its scalar code. All of them allocate nothing and make no system call.
#pragma once

#include <cstddef>

#include "dsp/simd_level.h"

namespace vellantro::dsp {

// One Stockham stage: y[q + s (R p + k)] = w^(p k) * DFT_R(x[q + s (p + j m)])_k, with
// m = length / R and the twiddles w^(p k) at twiddle[(k - 1) m + p].
struct FftStage {
    std::size_t radix;
    std::size_t length;
    std::size_t stride;
    const float* twiddleRe;
    const float* twiddleIm;
};

// The rotations around the half-length complex FFT of a real transform (see RealFft).
struct RealFftRotations {
    std::size_t half;
    const float* preRe;
    const float* preIm;
    const float* postRe;
    const float* postIm;
};

struct FftKernels {
    bool (*forwardStage)(const FftStage& stage, const float* xr, const float* xi, float* yr,
                         float* yi);
    bool (*inverseStage)(const FftStage& stage, const float* xr, const float* xi, float* yr,
                         float* yi);
    // Forward real transform: sample pairs to rotated complex values, then the complex
    // spectrum to the interleaved half-bin bands.
    bool (*packSamples)(const RealFftRotations& r, const float* time, float* ur, float* ui);
    bool (*unpackBands)(const RealFftRotations& r, const float* vr, const float* vi, float* bands);
    // Inverse real transform: interleaved bands to the complex input, then the complex
    // result back to sample pairs.
    bool (*packBands)(const RealFftRotations& r, const float* bands, float* ur, float* ui);
    bool (*unpackSamples)(const RealFftRotations& r, const float* vr, const float* vi, float* time);
};

// Null for SimdLevel::Scalar.
[[nodiscard]] const FftKernels* fftKernelsFor(SimdLevel level);
const FftKernels& fftKernelsSse2();
const FftKernels& fftKernelsAvx2();

}  // namespace vellantro::dsp
