// Reads back the audio thread's floating-point mode (x86-64 MXCSR).
#include <xmmintrin.h>

#include "device/audio_streams.h"

namespace vellantro::device {

bool flushToZeroActive() {
    constexpr unsigned kFtzDaz = 0x8000 | 0x0040;
    return (_mm_getcsr() & kFtzDaz) == kFtzDaz;
}

}  // namespace vellantro::device
