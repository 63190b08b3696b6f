// The phase vocoder's band loops for the scalar reference: built without loop vectorisation.
#include "dsp/phase_vocoder_kernels_impl.h"

#include <cassert>

namespace vellantro::dsp {

// Gives callers a table of band-loop functions, either the scalar one, a compile-time constant
// whose reference stays valid throughout, or the one matching a requested vector level.
const PhaseVocoderKernels& phaseVocoderKernelsScalar() {
    static constexpr PhaseVocoderKernels kernels{
        predictBands, repredictSlice, smoothSweeps, envelopeSweeps,
        formantGains, peakBands,      dot,          rotateBands};
    return kernels;
}

const PhaseVocoderKernels& phaseVocoderKernelsFor(SimdLevel level) {
    // Checked only where assertions are enabled; callers must keep to bestSimdLevel() or lower
    // themselves.
    assert(level <= bestSimdLevel() && "the processor lacks this vector level");
    switch (level) {
        case SimdLevel::Avx2:
            return phaseVocoderKernelsAvx2();
        case SimdLevel::Sse2:
            return phaseVocoderKernelsSse2();
        // Falls to the final return, which also covers values outside the enumerators.
        case SimdLevel::Scalar:
            break;
    }
    return phaseVocoderKernelsScalar();
}

}  // namespace vellantro::dsp
