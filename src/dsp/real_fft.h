// Half-bin transform of a real signal: N samples to N/2 bands, band k at the normalised
// frequency (k + 1/2) / N. Built on an N/2-point complex Fft by packing sample pairs
// into complex values with a pre-rotation, and separating them with a post-rotation.
// configure() allocates; forward()/inverse() do not. One thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "dsp/fft.h"

namespace vellantro::dsp {

class RealFft {
  public:
    // True for even n whose half is a supported complex length.
    static bool isSupportedSize(std::size_t n);

    // False for an unsupported n. May throw std::bad_alloc.
    bool configure(std::size_t n);
    std::size_t size() const { return size_; }

    // As Fft::useSimdLevel, for the complex transform and the rotations around it.
    void useSimdLevel(SimdLevel level) {
        kernels_ = fftKernelsFor(level);
        fft_.useSimdLevel(level);
    }

    // X[k] = sum_n x[n] e^(-2 pi i (k + 1/2) n / N), k = 0..N/2-1.
    void forward(const float* time, std::complex<float>* spectrum);
    // y[n] = 2 sum_k Re(X[k] e^(+2 pi i (k + 1/2) n / N)): N times the signal the
    // spectrum came from (unnormalised). `spectrum` is left untouched.
    void inverse(const std::complex<float>* spectrum, float* time);

  private:
    RealFftRotations rotations() const;

    std::size_t size_ = 0;
    const FftKernels* kernels_ = fftKernelsFor(bestSimdLevel());
    Fft fft_;
    std::vector<float> preRe_, preIm_;    // e^(-i pi n / M), M = N/2
    std::vector<float> postRe_, postIm_;  // e^(-i pi (2k + 1) / N)
    std::vector<float> packedRe_, packedIm_;
    std::vector<float> binsRe_, binsIm_;
};

}  // namespace vellantro::dsp
