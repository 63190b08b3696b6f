// Complex FFT for lengths 2^k, 3 * 2^k and 5 * 2^k: radix-4/radix-2 stages and one
// radix-3 or radix-5 stage (Stockham order, no bit reversal), each stage on the vector
// kernels of the processor's best instruction set where they have a form for it.
// Twiddles and work buffers are made in configure(); forward()/inverse() allocate nothing
// and may run on the audio thread. One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "dsp/fft_kernels.h"
#include "dsp/simd_level.h"

namespace vellantro::dsp {

class Fft {
  public:
    // True for n >= 1 of the form 2^k, 3 * 2^k or 5 * 2^k.
    static bool isSupportedSize(std::size_t n);

    // Builds twiddles and work buffers for length n; false (and unconfigured) for an
    // unsupported length. May throw std::bad_alloc.
    bool configure(std::size_t n);
    std::size_t size() const { return size_; }

    // The instruction set the transforms use (default: the best the processor runs);
    // every level gives the same result within float rounding. Never above bestSimdLevel().
    void useSimdLevel(SimdLevel level) { kernels_ = fftKernelsFor(level); }

    // Split-format transforms of size() points; outputs must not alias inputs (the
    // output doubles as a work buffer).
    // forward: X[k] = sum x[n] e^(-2 pi i k n / N); inverse: the same with +i, unscaled.
    void forward(const float* inRe, const float* inIm, float* outRe, float* outIm);
    void inverse(const float* inRe, const float* inIm, float* outRe, float* outIm);

  private:
    struct Stage {
        std::size_t radix;
        std::size_t length;  // n: the sub-transform length this stage splits
        std::size_t stride;  // s: how many interleaved sub-transforms run side by side
        std::size_t twiddleOffset;
    };

    template <bool Inverse>
    void run(const float* inRe, const float* inIm, float* outRe, float* outIm);
    template <bool Inverse, std::size_t Radix>
    void runStage(const Stage& stage, const float* xr, const float* xi, float* yr, float* yi);

    std::size_t size_ = 0;
    const FftKernels* kernels_ = fftKernelsFor(bestSimdLevel());
    std::vector<Stage> stages_;
    std::vector<float> twiddleRe_;
    std::vector<float> twiddleIm_;
    std::vector<float> workRe_;
    std::vector<float> workIm_;
};

}  // namespace vellantro::dsp
