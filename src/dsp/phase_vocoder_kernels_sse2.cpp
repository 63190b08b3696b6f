// The phase vocoder's band loops for SSE2, part of every x86-64 processor.
#include "dsp/phase_vocoder_vector_kernels.h"

namespace vellantro::dsp {

const PhaseVocoderKernels& phaseVocoderKernelsSse2() {
    static constexpr PhaseVocoderKernels kernels{
        predictBandsOn<Lanes4>, repredictSliceOn<Lanes4>, smoothSweepsOn, envelopeSweepsOn,
        formantGainsOn<Lanes4>, peakBandsOn<Lanes4>,      dotOn<Lanes4>,  rotateBands};
    return kernels;
}

}  // namespace vellantro::dsp
