// Single-producer single-consumer queue of whole records (parameter posts, commands,
// device events). One thread pushes, one thread pops; neither allocates, locks or makes
// a system call.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vellantro::core {

// Lock-free queue over a fixed array of `Capacity` records, all of them usable.
//
// - The indices count records ever pushed and popped (64-bit, so they never wrap in
//   practice); full is push - pop == Capacity, empty is push == pop.
// - The producer copies the record into its slot and then publishes its index with a
//   release store; the consumer reads that index with an acquire load before it reads the
//   slot (and the other way round for freeing a slot).
// - Each side keeps its own index and a cached copy of the other side's index on one
//   cache line of its own, and reloads the other index only when the cached copy says
//   the queue is full (producer) or empty (consumer).
// - Producer calls: push. Consumer calls: pop, clear. empty and capacity are safe
//   anywhere (empty is a snapshot).
template <typename T, std::size_t Capacity>
class SpscQueue {
    static_assert(Capacity > 0, "a queue holds at least one record");
    static_assert(std::is_nothrow_copy_assignable_v<T>, "records are copied on both sides");

  public:
    SpscQueue() = default;
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    static constexpr std::size_t capacity() { return Capacity; }

    // Producer: appends a copy of `record`; false (and nothing queued) when full.
    bool push(const T& record) noexcept {
        const std::uint64_t w = producer_.index.load(std::memory_order_relaxed);
        if (w - producer_.otherCached == Capacity) {
            producer_.otherCached = consumer_.index.load(std::memory_order_acquire);
            if (w - producer_.otherCached == Capacity) {
                return false;
            }
        }
        slots_[w % Capacity] = record;
        producer_.index.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer: moves the oldest record into `out`; false when empty.
    bool pop(T& out) noexcept {
        const std::uint64_t r = consumer_.index.load(std::memory_order_relaxed);
        if (r == consumer_.otherCached) {
            consumer_.otherCached = producer_.index.load(std::memory_order_acquire);
            if (r == consumer_.otherCached) {
                return false;
            }
        }
        out = slots_[r % Capacity];
        consumer_.index.store(r + 1, std::memory_order_release);
        return true;
    }

    // Consumer: drops every record queued so far; returns how many.
    std::uint64_t clear() noexcept {
        const std::uint64_t r = consumer_.index.load(std::memory_order_relaxed);
        const std::uint64_t w = producer_.index.load(std::memory_order_acquire);
        consumer_.otherCached = w;
        consumer_.index.store(w, std::memory_order_release);
        return w - r;
    }

    bool empty() const noexcept {
        return producer_.index.load(std::memory_order_acquire) ==
               consumer_.index.load(std::memory_order_acquire);
    }

  private:
    // One side's index and its cached view of the other side's, on a line of their own.
    struct alignas(64) Side {
        std::atomic<std::uint64_t> index{0};
        std::uint64_t otherCached = 0;
    };

    std::array<T, Capacity> slots_{};
    Side producer_;
    Side consumer_;
};

}  // namespace vellantro::core
