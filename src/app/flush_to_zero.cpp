// Reads back the audio thread's floating-point mode (x86-64 MXCSR).
#include <xmmintrin.h>

#include "app/audio_streams.h"

namespace vellantro::app {

bool flushToZeroActive() {
    constexpr unsigned kFtzDaz = 0x8000 | 0x0040;
    return (_mm_getcsr() & kFtzDaz) == kFtzDaz;
}

}  // namespace vellantro::app
