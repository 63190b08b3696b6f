// The 16-bit mono ring between the transport's network thread (writer) and the media
// pump thread (reader). Lock-free; write and read never allocate or block.
#pragma once

#include <cstdint>

#include "core/spsc_ring.h"

namespace vellantro::net {

// One ring per host, 2 s deep. Samples that do not fit are not written: the writer
// learns how many went in and counts the rest as dropped.
//
// - Exactly one writer thread calls write, exactly one reader thread calls read.
// - Neither call allocates, locks or makes a system call; both move at most two
//   contiguous runs.
// - The ring is never flushed: samples left at the end of a session reach the next pump.
class AudioRing {
  public:
    static constexpr std::uint64_t kMinCapacityFrames = 64;
    static constexpr std::uint64_t kMaxCapacityFrames = 1073741823;  // 2^30 - 1
    static constexpr std::uint64_t kHostCapacityFrames = 96000;      // 2 s at 48 kHz

    // `capacityFrames` is clamped to [kMinCapacityFrames, kMaxCapacityFrames]. Throws
    // std::runtime_error when the storage cannot be allocated.
    explicit AudioRing(std::uint64_t capacityFrames);

    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Network thread only: writes the leading part of `samples` that fits and returns
    // the number of frames written.
    std::uint64_t write(const std::int16_t* samples, std::uint64_t count);

    // Pump thread only: reads up to `count` frames into `buffer` and returns how many.
    std::uint64_t read(std::int16_t* buffer, std::uint64_t count);

    // Frames waiting to be read (exact on the reader thread, a lower bound elsewhere).
    std::uint64_t readable() const { return ring_.readable(); }

    std::uint64_t capacity() const { return ring_.capacity(); }

  private:
    core::SpscRing<std::int16_t> ring_;
};

}  // namespace vellantro::net
