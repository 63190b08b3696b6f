// Sets FTZ/DAZ through the SSE control register; called on each audio thread at its start.
#include "platform/fp_mode.h"

#include <xmmintrin.h>

namespace vellantro::platform {

void enableFlushToZero() {
    constexpr unsigned kFlushToZero = 0x8000;       // MXCSR.FTZ
    constexpr unsigned kDenormalsAreZero = 0x0040;  // MXCSR.DAZ
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
}

}  // namespace vellantro::platform
