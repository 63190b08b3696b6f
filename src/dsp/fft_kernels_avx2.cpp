// The FFT kernels on 256-bit vectors with FMA; built with -mavx2 -mfma and called only
// where the processor has both. Stages whose stride is a multiple of 4 but not of 8 run
// on 128-bit vectors (VEX-encoded here, so mixing them costs nothing).
#include "dsp/fft_vector_kernels.h"

namespace vellantro::dsp {
namespace {

template <bool Inverse>
bool runStageAvx2(const FftStage& stage, const float* xr, const float* xi, float* yr, float* yi) {
    return runStage<Lanes8, Inverse>(stage, xr, xi, yr, yi) ||
           runStage<Lanes4, Inverse>(stage, xr, xi, yr, yi);
}

bool packSamplesAvx2(const RealFftRotations& r, const float* time, float* ur, float* ui) {
    return packSamples<Lanes8>(r, time, ur, ui) || packSamples<Lanes4>(r, time, ur, ui);
}
bool unpackBandsAvx2(const RealFftRotations& r, const float* vr, const float* vi, float* bands) {
    return unpackBands<Lanes8>(r, vr, vi, bands) || unpackBands<Lanes4>(r, vr, vi, bands);
}
bool packBandsAvx2(const RealFftRotations& r, const float* bands, float* ur, float* ui) {
    return packBands<Lanes8>(r, bands, ur, ui) || packBands<Lanes4>(r, bands, ur, ui);
}
bool unpackSamplesAvx2(const RealFftRotations& r, const float* vr, const float* vi, float* time) {
    return unpackSamples<Lanes8>(r, vr, vi, time) || unpackSamples<Lanes4>(r, vr, vi, time);
}

}  // namespace

const FftKernels& fftKernelsAvx2() {
    static constexpr FftKernels kernels{
        runStageAvx2<false>, runStageAvx2<true>, packSamplesAvx2,
        unpackBandsAvx2,     packBandsAvx2,      unpackSamplesAvx2,
    };
    return kernels;
}

}  // namespace vellantro::dsp
