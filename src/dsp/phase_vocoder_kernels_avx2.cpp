// The phase vocoder's band loops for AVX2 with FMA; built with -mavx2 -mfma and called only where
// the processor has both.
#include "dsp/phase_vocoder_vector_kernels.h"

namespace vellantro::dsp {

const PhaseVocoderKernels& phaseVocoderKernelsAvx2() {
    static constexpr PhaseVocoderKernels kernels{
        predictBandsOn<Lanes8>, repredictSliceOn<Lanes8>, smoothSweepsOn, envelopeSweepsOn,
        formantGainsOn<Lanes8>, peakBandsOn<Lanes8>,      dotOn<Lanes8>,  rotateBands};
    return kernels;
}

}  // namespace vellantro::dsp
