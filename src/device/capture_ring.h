// The PC microphone's one-second ring between the platform's capture callback (the
// producer) and the cable stream's audio thread (the consumer). Neither side allocates,
// locks or makes a system call.
#pragma once

#include <cstdint>
#include <span>

#include "core/spsc_ring.h"

namespace vellantro::device {

class CaptureRing {
  public:
    // Raises std::runtime_error, naming `owner`, when the ring cannot be allocated.
    explicit CaptureRing(const char* owner);

    // Main thread, while neither side runs: the next capture starts empty.
    void clear() { ring_.discard(ring_.readable()); }

    // Capture side: what does not fit is dropped.
    void write(const float* samples, std::uint64_t count) { ring_.write(samples, count); }

    // Audio thread: always fills all of `out`; what the ring lacks is zero. Returns
    // out.size().
    std::uint64_t readPadded(std::span<float> out);

  private:
    core::SpscRing<float> ring_;
};

}  // namespace vellantro::device
