// The FFT kernels on 128-bit vectors (SSE2, part of every x86-64 processor).
#include "dsp/fft_vector_kernels.h"

#include <cassert>

namespace vellantro::dsp {

const FftKernels& fftKernelsSse2() {
    // Filled by position, so the order must follow the members of FftKernels. Several members
    // share a signature, so a swapped pair would still compile.
    static constexpr FftKernels kernels{
        runStage<Lanes4, false>, runStage<Lanes4, true>, packSamples<Lanes4>,
        unpackBands<Lanes4>,     packBands<Lanes4>,      unpackSamples<Lanes4>,
    };
    return kernels;
}

const FftKernels* fftKernelsFor(SimdLevel level) {
    // The comparison relies on the enumerators of SimdLevel rising with capability.
    assert(level <= bestSimdLevel() && "the processor lacks this vector level");
    switch (level) {
        case SimdLevel::Avx2:
            return &fftKernelsAvx2();
        case SimdLevel::Sse2:
            return &fftKernelsSse2();
        case SimdLevel::Scalar:
            // Null makes Fft::run take its scalar stages.
            break;
    }
    return nullptr;
}

}  // namespace vellantro::dsp
