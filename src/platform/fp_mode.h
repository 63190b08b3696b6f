// Floating-point mode for audio threads: flush-to-zero and denormals-are-zero, so that
// decaying filters never fall into slow denormal arithmetic. x86-64 only (both targets).
#pragma once

namespace vellantro::platform {

// Sets FTZ and DAZ in the calling thread's MXCSR. Call once at the start of an audio
// thread; it is a register write, no system call.
void enableFlushToZero();

}  // namespace vellantro::platform
