// Single-producer single-consumer ring of samples, the storage under AudioRing and
// JitterBuffer. One thread writes, one thread reads; neither allocates, locks or makes a
// system call after construction.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace vellantro::core {

// A contiguous run of slots handed out by acquireWrite/acquireRead.
template <typename T>
struct RingSpan {
    T* data = nullptr;
    std::uint64_t frames = 0;
};

// Lock-free ring over a fixed array of `capacity` elements, all of them usable.
//
// - The write and read indices count elements ever written and read (64-bit, so they
//   never wrap in practice); full is write - read == capacity, empty is write == read.
// - The producer copies data into the slots first and then publishes its index with a
//   release store; the consumer reads the index with an acquire load (and the other way
//   round for freeing space), so a reader never sees a slot before its data.
// - write/read move at most two contiguous runs: the part up to the end of the array
//   and the part that wraps to its start.
// - Producer calls: writable, acquireWrite, commitWrite, write. Consumer calls: readable,
//   acquireRead, commitRead, read, discard. capacity and valid are safe anywhere.
// - Construction allocates with nothrow new: a ring whose allocation failed reports
//   valid() == false and holds nothing; its owner decides how to fail.
template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring elements are copied with memcpy");

  public:
    explicit SpscRing(std::uint64_t capacity)
        : storage_(capacity > 0 ? new (std::nothrow) T[capacity]() : nullptr),
          capacity_(storage_ ? capacity : 0) {}

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    bool valid() const { return storage_ != nullptr; }
    std::uint64_t capacity() const { return capacity_; }

    // Producer: elements that can be written now.
    std::uint64_t writable() const {
        const std::uint64_t w = writeIndex_.load(std::memory_order_relaxed);
        const std::uint64_t r = readIndex_.load(std::memory_order_acquire);
        return capacity_ - (w - r);
    }

    // Consumer: elements that can be read now.
    std::uint64_t readable() const {
        const std::uint64_t r = readIndex_.load(std::memory_order_relaxed);
        const std::uint64_t w = writeIndex_.load(std::memory_order_acquire);
        return w - r;
    }

    // Producer: the contiguous free run at the write position, at most `count` long.
    RingSpan<T> acquireWrite(std::uint64_t count) {
        const std::uint64_t w = writeIndex_.load(std::memory_order_relaxed);
        const std::uint64_t offset = capacity_ > 0 ? w % capacity_ : 0;
        const std::uint64_t run = std::min({count, writable(), capacity_ - offset});
        return {storage_.get() + offset, run};
    }

    // Producer: publishes `frames` elements written into the last acquired run.
    void commitWrite(std::uint64_t frames) {
        assert(frames <= writable() && "commitWrite: more frames than were acquired");
        const std::uint64_t w = writeIndex_.load(std::memory_order_relaxed);
        writeIndex_.store(w + frames, std::memory_order_release);
    }

    // Consumer: the contiguous filled run at the read position, at most `count` long.
    RingSpan<const T> acquireRead(std::uint64_t count) const {
        const std::uint64_t r = readIndex_.load(std::memory_order_relaxed);
        const std::uint64_t offset = capacity_ > 0 ? r % capacity_ : 0;
        const std::uint64_t run = std::min({count, readable(), capacity_ - offset});
        return {storage_.get() + offset, run};
    }

    // Consumer: frees `frames` elements of the last acquired run.
    void commitRead(std::uint64_t frames) {
        assert(frames <= readable() && "commitRead: more frames than were acquired");
        const std::uint64_t r = readIndex_.load(std::memory_order_relaxed);
        readIndex_.store(r + frames, std::memory_order_release);
    }

    // Producer: copies the leading part of `source` that fits; returns elements written.
    std::uint64_t write(const T* source, std::uint64_t count) {
        std::uint64_t done = 0;
        for (int pass = 0; pass < 2 && done < count; ++pass) {
            const RingSpan<T> span = acquireWrite(count - done);
            if (span.frames == 0) {
                break;
            }
            std::memcpy(span.data, source + done, span.frames * sizeof(T));
            commitWrite(span.frames);
            done += span.frames;
        }
        return done;
    }

    // Consumer: copies up to `count` elements into `destination`; returns elements read.
    std::uint64_t read(T* destination, std::uint64_t count) {
        std::uint64_t done = 0;
        for (int pass = 0; pass < 2 && done < count; ++pass) {
            const RingSpan<const T> span = acquireRead(count - done);
            if (span.frames == 0) {
                break;
            }
            std::memcpy(destination + done, span.data, span.frames * sizeof(T));
            commitRead(span.frames);
            done += span.frames;
        }
        return done;
    }

    // Consumer: drops up to `count` readable elements unread; returns elements dropped.
    std::uint64_t discard(std::uint64_t count) {
        const std::uint64_t frames = std::min(count, readable());
        commitRead(frames);
        return frames;
    }

  private:
    std::unique_ptr<T[]> storage_;
    std::uint64_t capacity_;
    // Each index on its own cache line: the two threads write different lines.
    alignas(64) std::atomic<std::uint64_t> writeIndex_{0};
    alignas(64) std::atomic<std::uint64_t> readIndex_{0};
};

}  // namespace vellantro::core
