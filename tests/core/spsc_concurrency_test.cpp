// The ring and the record queue between two threads, at sizes small enough that both
// run full and empty and wrap constantly. Every element must arrive once, whole and in
// order. Built into the ThreadSanitizer executable.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/spsc_queue.h"
#include "core/spsc_ring.h"

namespace vellantro::core {
namespace {

constexpr std::uint64_t kElements = 500'000;

TEST(SpscConcurrencyTest, RingOfOddCapacityDeliversEverySampleOnceInOrder) {
    SpscRing<std::uint32_t> ring(7);
    ASSERT_TRUE(ring.valid());
    std::atomic<bool> stop{false};  // the reader gave up: the writer must not wait forever
    std::thread writer([&] {
        std::array<std::uint32_t, 5> block{};
        std::uint64_t sent = 0;
        for (std::uint64_t i = 0; sent < kElements && !stop.load(); ++i) {
            const std::uint64_t n = std::min<std::uint64_t>(1 + i % 5, kElements - sent);
            for (std::uint64_t k = 0; k < n; ++k) {
                block[k] = static_cast<std::uint32_t>(sent + k);
            }
            sent += ring.write(block.data(), n);
            if (ring.writable() == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::array<std::uint32_t, 6> out{};
    std::uint64_t received = 0;
    bool inOrder = true;
    for (std::uint64_t i = 0; received < kElements && inOrder; ++i) {
        const std::uint64_t n = ring.read(out.data(), 1 + i % 6);
        for (std::uint64_t k = 0; k < n; ++k) {
            inOrder = inOrder && out[k] == static_cast<std::uint32_t>(received + k);
        }
        received += n;
        if (n == 0) {
            std::this_thread::yield();
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(inOrder) << "out of order near element " << received;
    EXPECT_EQ(received, kElements);
}

// A record wider than one atomic store: a torn read would show mismatching words.
struct WideRecord {
    std::uint64_t sequence = 0;
    std::array<std::uint64_t, 7> copies{};
};

TEST(SpscConcurrencyTest, QueueDeliversEveryRecordWholeAndInOrder) {
    SpscQueue<WideRecord, 3> queue;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::uint64_t s = 0; s < kElements && !stop.load();) {
            WideRecord r;
            r.sequence = s;
            r.copies.fill(s * 2654435761u);
            if (queue.push(r)) {
                ++s;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t expected = 0;
    bool good = true;
    WideRecord r;
    while (expected < kElements && good) {
        if (!queue.pop(r)) {
            std::this_thread::yield();
            continue;
        }
        good = r.sequence == expected;
        for (const std::uint64_t c : r.copies) {
            good = good && c == expected * 2654435761u;
        }
        ++expected;
    }
    stop = true;
    producer.join();
    EXPECT_TRUE(good) << "record " << expected - 1 << " arrived torn or out of order";
    EXPECT_EQ(expected, kElements);
}

}  // namespace
}  // namespace vellantro::core
