// JitterBuffer: validation at construction, counted transfers for the pump thread
// (write) and the render thread (read, snapshot).
#include "audio/jitter_buffer.h"

#include <algorithm>
#include <stdexcept>

namespace vellantro::audio {

namespace {

// Validates before anything is allocated, so a rejected configuration holds nothing.
std::uint64_t validatedCapacity(const JitterBufferConfig& config) {
    if (config.sampleRate < JitterBuffer::kMinSampleRate ||
        config.sampleRate > JitterBuffer::kMaxSampleRate) {
        throw std::invalid_argument("JitterBuffer: sample rate outside the supported range");
    }
    // Together these checks force maxFillMs to at least 6, so the capacity is never zero: the
    // smallest is 8000 * 6 / 1000 = 48 frames.
    if (config.minFillMs < JitterBuffer::kMinFillFloorMs ||
        config.maxFillMs > JitterBuffer::kMaxFillCeilingMs ||
        config.minFillMs >= config.maxFillMs) {
        throw std::invalid_argument("JitterBuffer: fill bounds are not ordered");
    }
    // Multiplying before dividing loses at most a fraction of a frame: 44100 Hz and 25 ms give
    // 1102 frames, not 1102.5.
    return std::uint64_t{config.sampleRate} * config.maxFillMs / 1000;
}

}  // namespace

JitterBuffer::JitterBuffer(const JitterBufferConfig& config) : ring_(validatedCapacity(config)) {
    // A failed allocation shows up only through valid(), so it is turned into an exception before
    // any thread can use the buffer.
    if (!ring_.valid()) {
        throw std::runtime_error("JitterBuffer: ring allocation failed");
    }
}

TransferResult JitterBuffer::write(const std::int16_t* samples, std::uint64_t count) {
    const std::uint64_t moved = ring_.write(samples, count);
    const std::uint64_t shortfall = count - moved;
    if (shortfall > 0) {
        // Relaxed order is enough because the totals are plain statistics; no reader relies on
        // them to see the samples.
        overflowTotal_.fetch_add(shortfall, std::memory_order_relaxed);
    }
    return {moved, shortfall};
}

TransferResult JitterBuffer::read(std::int16_t* buffer, std::uint64_t count) {
    const std::uint64_t moved = ring_.read(buffer, count);
    const std::uint64_t shortfall = count - moved;
    if (shortfall > 0) {
        // If 480 frames are requested and 300 are there, the last 180 become silence, so the
        // caller can always play the whole block.
        std::fill_n(buffer + moved, shortfall, std::int16_t{0});
        underrunTotal_.fetch_add(shortfall, std::memory_order_relaxed);
    }
    return {moved, shortfall};
}

std::uint64_t JitterBuffer::discardQuiet(std::uint64_t frames, std::int16_t level) {
    // The run may be shorter than `frames`, and only the frames in it are tested and dropped.
    // Nothing is consumed until commitRead, so returning early on a loud sample leaves the read
    // position where it was.
    const core::RingSpan<const std::int16_t> run = ring_.acquireRead(frames);
    if (run.frames == 0) {
        return 0;
    }
    const bool quiet = std::all_of(run.data, run.data + run.frames,
                                   [level](std::int16_t s) { return s >= -level && s <= level; });
    if (!quiet) {
        return 0;
    }
    ring_.commitRead(run.frames);
    return run.frames;
}

FillSnapshot JitterBuffer::snapshot() {
    // Each total is loaded once and serves both as the difference and as the new mark, so an
    // overflow counted by the writer meanwhile falls into the next snapshot instead of being lost.
    const std::uint64_t underrun = underrunTotal_.load(std::memory_order_relaxed);
    const std::uint64_t overflow = overflowTotal_.load(std::memory_order_relaxed);
    FillSnapshot s;
    s.fillFrames = ring_.readable();
    s.underrunFrames = underrun - lastUnderrun_;
    s.overflowFrames = overflow - lastOverflow_;
    lastUnderrun_ = underrun;
    lastOverflow_ = overflow;
    return s;
}

void JitterBuffer::flush() {
    while (ring_.readable() > 0) {
        ring_.discard(kFlushChunkFrames);
    }
    underrunTotal_.store(0, std::memory_order_relaxed);
    overflowTotal_.store(0, std::memory_order_relaxed);
    // The marks must go back to zero with the totals; otherwise the next snapshot would subtract a
    // larger mark from a smaller total and wrap to a huge count.
    lastUnderrun_ = 0;
    lastOverflow_ = 0;
}

}  // namespace vellantro::audio
