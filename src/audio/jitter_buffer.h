// The jitter buffer between the media pump thread (writer, via push) and the render
// thread (reader, via pull). Lock-free; transfers never allocate or block.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/spsc_ring.h"

namespace vellantro::audio {

struct JitterBufferConfig {
    std::uint32_t sampleRate = 48000;  // Hz, 8000..192000
    std::uint32_t minFillMs = 30;      // lower bound, at least 5 and below maxFillMs
    std::uint32_t maxFillMs = 240;     // sets the capacity, at most 2000
};

// What the reader learns about the buffer once per pull.
struct FillSnapshot {
    std::uint64_t fillFrames = 0;      // frames readable now
    std::uint64_t underrunFrames = 0;  // underrun total growth since the last snapshot
    std::uint64_t overflowFrames = 0;  // overflow total growth since the last snapshot
};

struct TransferResult {
    std::uint64_t moved = 0;      // frames actually copied
    std::uint64_t shortfall = 0;  // frames requested minus moved
};

// Capacity is sampleRate * maxFillMs / 1000 frames (11520 with the defaults), deep
// enough to ride out Wi-Fi stalls of a few hundred milliseconds; the fill controller,
// not this buffer, keeps the latency near its target.
//
// - One writer thread calls write; one reader thread calls read and snapshot.
// - write keeps the leading part of a block that fits and discards the rest (overflow);
//   read zeroes the tail it could not fill (underrun). Both are counted, never errors.
// - Construction and flush run while neither thread is active.
class JitterBuffer {
  public:
    static constexpr std::uint32_t kMinSampleRate = 8000;
    static constexpr std::uint32_t kMaxSampleRate = 192000;
    static constexpr std::uint32_t kMinFillFloorMs = 5;
    static constexpr std::uint32_t kMaxFillCeilingMs = 2000;
    static constexpr std::uint64_t kFlushChunkFrames = 1024;

    // Throws std::invalid_argument for a rate or fill bounds out of range and
    // std::runtime_error when the ring cannot be allocated.
    explicit JitterBuffer(const JitterBufferConfig& config);

    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Writer thread. Stores the leading frames that fit; the shortfall is discarded and
    // added to overflowTotal.
    TransferResult write(const std::int16_t* samples, std::uint64_t count);

    // Reader thread. Fills `buffer` with up to `count` frames and zeroes the rest; the
    // zeroed length is the shortfall and is added to underrunTotal.
    TransferResult read(std::int16_t* buffer, std::uint64_t count);

    // Reader thread: drops the next `frames` frames unread when every one of them lies
    // within +-level (quiet), or as many of them as lie before the end of the storage
    // when they wrap; returns the frames dropped (0 when any is louder).
    std::uint64_t discardQuiet(std::uint64_t frames, std::int16_t level);

    // Reader thread: fill now and the counter growth since the previous snapshot.
    FillSnapshot snapshot();

    // Drops everything buffered and zeroes the counters. Neither thread may be running.
    void flush();

    std::uint64_t capacity() const { return ring_.capacity(); }
    // Frames readable now (exact on the reader thread), without touching the snapshot marks.
    std::uint64_t fillFrames() const { return ring_.readable(); }
    std::uint64_t underrunTotal() const { return underrunTotal_.load(std::memory_order_relaxed); }
    std::uint64_t overflowTotal() const { return overflowTotal_.load(std::memory_order_relaxed); }

  private:
    core::SpscRing<std::int16_t> ring_;
    std::atomic<std::uint64_t> underrunTotal_{0};
    std::atomic<std::uint64_t> overflowTotal_{0};
    std::uint64_t lastUnderrun_ = 0;  // reader only
    std::uint64_t lastOverflow_ = 0;  // reader only
};

}  // namespace vellantro::audio
