// The record queue: every slot usable, full and empty, clear, and order across wraps.
#include "core/spsc_queue.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vellantro::core {
namespace {

// Single-threaded checks of SpscQueue, where pushes and pops come in a fixed order and so give
// exact results. Records carry a number for order and, in two of the tests, its complement, so a
// slot mixing two records would show.
struct Record {
    std::uint32_t sequence = 0;
    std::uint32_t check = 0;
};

TEST(SpscQueueTest, HoldsCapacityRecordsThenRefusesUntilOneIsPopped) {
    SpscQueue<Record, 3> queue;
    Record out;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.pop(out)) << "an empty queue yields nothing";
    for (std::uint32_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(queue.push({i, ~i})) << "record " << i;
    }
    EXPECT_FALSE(queue.push({4, ~4u})) << "a full queue takes nothing";
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out.sequence, 1u);
    EXPECT_TRUE(queue.push({4, ~4u})) << "a popped slot is free again";
    for (std::uint32_t expected = 2; expected <= 4; ++expected) {
        ASSERT_TRUE(queue.pop(out));
        EXPECT_EQ(out.sequence, expected);
        EXPECT_EQ(out.check, ~expected);
    }
    EXPECT_TRUE(queue.empty());
}

TEST(SpscQueueTest, ClearDropsWhatIsQueuedAndKeepsWorking) {
    SpscQueue<Record, 4> queue;
    ASSERT_TRUE(queue.push({1, 0}));
    ASSERT_TRUE(queue.push({2, 0}));
    // clear reports how many records it dropped, so the second call on the now empty queue gives
    // 0.
    EXPECT_EQ(queue.clear(), 2u);
    EXPECT_EQ(queue.clear(), 0u);
    Record out;
    EXPECT_FALSE(queue.pop(out));
    // Four pushes fill the queue, which shows that clearing gave back the whole capacity.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(queue.push({10 + i, 0}));
    }
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out.sequence, 10u);
}

TEST(SpscQueueTest, KeepsOrderOverManyWrapsOfAnOddCapacity) {
    SpscQueue<Record, 5> queue;
    std::uint32_t pushed = 0;
    std::uint32_t popped = 0;
    Record out;
    for (int round = 0; round < 100; ++round) {
        // Rounds push 1 to 5 records, and the drain below empties the queue before the next, so
        // even a round of five fits. The 100 rounds send 300 records through 5 slots.
        for (int i = 0; i < 1 + round % 5; ++i) {
            ASSERT_TRUE(queue.push({pushed, ~pushed}));
            ++pushed;
        }
        while (queue.pop(out)) {
            ASSERT_EQ(out.sequence, popped);
            ASSERT_EQ(out.check, ~popped);
            ++popped;
        }
    }
    EXPECT_EQ(popped, pushed);
}

}  // namespace
}  // namespace vellantro::core
