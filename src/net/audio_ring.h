// The 16-bit mono ring between the transport's network thread (writer) and the media
// pump thread (reader), one record per datagram: its samples and its stamp (sequence,
// sample position, arrival time). Lock-free; write and read never allocate or block.
#pragma once

#include <cstdint>

#include "core/spsc_ring.h"

namespace vellantro::net {

// Where a datagram's samples sit in the phone's stream, and when they arrived. The
// receive pipeline uses it to stand in for lost datagrams and to time the link.
struct DatagramStamp {
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;  // sample position of the first sample, 24 bits
    std::int64_t arrivalUs = 0;   // steady clock at receipt, microseconds
    bool timed = false;           // false: plain samples, no position or arrival
};

// One ring per host, 2 s deep. Samples that do not fit are not written: the writer
// learns how many went in and counts the rest as dropped.
//
// - Exactly one writer thread calls write, exactly one reader thread calls read or
//   readDatagram (one of the two, not both).
// - Neither call allocates, locks or makes a system call; both move at most two
//   contiguous runs of samples.
// - The ring is never flushed: samples left at the end of a session reach the next pump.
class AudioRing {
  public:
    static constexpr std::uint64_t kMinCapacityFrames = 64;
    static constexpr std::uint64_t kMaxCapacityFrames = 1073741823;  // 2^30 - 1
    static constexpr std::uint64_t kHostCapacityFrames = 96000;      // 2 s at 48 kHz
    // Datagrams held at most (their samples still bound by the capacity).
    static constexpr std::uint64_t kMaxRecords = 8192;

    // `capacityFrames` is clamped to [kMinCapacityFrames, kMaxCapacityFrames]. Throws
    // std::runtime_error when the storage cannot be allocated.
    explicit AudioRing(std::uint64_t capacityFrames);

    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Network thread only: writes the leading part of `samples` that fits as one
    // datagram and returns the number of frames written (0 when no record is free).
    std::uint64_t write(const DatagramStamp& stamp, const std::int16_t* samples,
                        std::uint64_t count);
    // The same for samples without a stamp.
    std::uint64_t write(const std::int16_t* samples, std::uint64_t count) {
        return write(DatagramStamp{}, samples, count);
    }

    // Pump thread only: reads up to `count` frames into `buffer`, across datagrams, and
    // returns how many.
    std::uint64_t read(std::int16_t* buffer, std::uint64_t count);

    // Pump thread only: the next datagram, whole when it fits in `capacity` frames
    // (otherwise its leading `capacity` frames and the rest as an untimed datagram next
    // time). Returns the frames read, 0 when the ring is empty.
    std::uint64_t readDatagram(DatagramStamp& stamp, std::int16_t* buffer, std::uint64_t capacity);

    // Frames waiting to be read (exact on the reader thread, a lower bound elsewhere).
    std::uint64_t readable() const { return samples_.readable(); }

    std::uint64_t capacity() const { return samples_.capacity(); }

  private:
    struct Record {
        DatagramStamp stamp;
        std::uint64_t frames = 0;
    };

    core::SpscRing<std::int16_t> samples_;
    core::SpscRing<Record> records_;
    // Reader only: frames of the current record not read yet.
    std::uint64_t pendingFrames_ = 0;
};

}  // namespace vellantro::net
