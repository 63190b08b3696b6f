// JitterBuffer: configuration checks, overflow and underrun accounting, snapshots, flush.
#include "audio/jitter_buffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vellantro::audio {
namespace {

// Checks JitterBuffer from a single thread, with blocks of 16-bit samples whose values show where
// each one ended up. The constructor throws on a bad configuration, and each row here pairs one
// with the exact text expected. Writes and reads report what they moved and what fell short; the
// shortfalls add up in running totals, from which a snapshot takes the growth since the one
// before. Snapshot results therefore depend on the order of calls.
struct RejectedConfig {
    JitterBufferConfig config;
    const char* message;
};

TEST(JitterBufferTest, RejectsConfigurationsWithTheirMessage) {
    // Fields are rate, minimum and maximum fill in ms. Several rows sit one step outside a limit
    // that the capacity test accepts: 4 against 5 ms, 2001 against 2000 ms, 7999 against 8000 Hz.
    const RejectedConfig rows[] = {
        {{48000, 4, 240}, "JitterBuffer: fill bounds are not ordered"},
        {{48000, 240, 240}, "JitterBuffer: fill bounds are not ordered"},
        {{48000, 30, 2001}, "JitterBuffer: fill bounds are not ordered"},
        {{48000, 300, 240}, "JitterBuffer: fill bounds are not ordered"},
        {{7999, 30, 240}, "JitterBuffer: sample rate outside the supported range"},
        {{192001, 30, 240}, "JitterBuffer: sample rate outside the supported range"},
        // The rate is checked first.
        {{0, 240, 240}, "JitterBuffer: sample rate outside the supported range"},
    };
    for (const auto& row : rows) {
        const auto& c = row.config;
        SCOPED_TRACE(std::to_string(c.sampleRate) + " " + std::to_string(c.minFillMs) + " " +
                     std::to_string(c.maxFillMs));
        // Caught by hand because the message is compared too, not only the exception type.
        try {
            JitterBuffer buffer(c);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

TEST(JitterBufferTest, CapacityFollowsRateAndMaximumFill) {
    // Capacity is rate * maximum fill / 1000, with no part for the minimum: 48000 * 240 / 1000 =
    // 11520, and 44100 * 123 / 1000 = 5424.3, cut to 5424.
    EXPECT_EQ(JitterBuffer({}).capacity(), 11520u);
    EXPECT_EQ(JitterBuffer({8000, 5, 6}).capacity(), 48u);
    EXPECT_EQ(JitterBuffer({192000, 1999, 2000}).capacity(), 384000u);
    EXPECT_EQ(JitterBuffer({44100, 30, 123}).capacity(), 5424u) << "integer division";
}

TEST(JitterBufferTest, OverflowKeepsTheLeadingPartAndCountsTheRest) {
    JitterBuffer buffer({});
    std::vector<std::int16_t> block(4096);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::int16_t>(i + 1);
    }
    // Leaves room for exactly 100 of the 4096 samples, so 3996 must be refused.
    const std::uint64_t prefill = buffer.capacity() - 100;
    std::vector<std::int16_t> filler(prefill, 7);
    ASSERT_EQ(buffer.write(filler.data(), prefill).moved, prefill);

    const TransferResult t = buffer.write(block.data(), block.size());
    EXPECT_EQ(t.moved, 100u);
    EXPECT_EQ(t.shortfall, 3996u);
    EXPECT_EQ(buffer.overflowTotal(), 3996u);

    std::vector<std::int16_t> out(buffer.capacity());
    // Draining everything shows that the queued filler survived: the block starts right behind it,
    // at index 11420.
    ASSERT_EQ(buffer.read(out.data(), out.size()).moved, buffer.capacity());
    EXPECT_EQ(out[prefill], 1);
    EXPECT_EQ(out.back(), 100) << "the first 100 samples of the block were stored";
}

TEST(JitterBufferTest, UnderrunZeroesTheTailAndSnapshotsReportGrowth) {
    JitterBuffer buffer({});
    const std::vector<std::int16_t> in(30, 5);
    buffer.write(in.data(), in.size());
    // Filled with -1 so that the zeros found later must have been written by the read.
    std::vector<std::int16_t> out(100, -1);
    const TransferResult t = buffer.read(out.data(), out.size());
    EXPECT_EQ(t.moved, 30u);
    EXPECT_EQ(t.shortfall, 70u);
    EXPECT_EQ(out[29], 5);
    EXPECT_EQ(out[30], 0);
    EXPECT_EQ(out[99], 0);

    std::vector<std::int16_t> big(buffer.capacity() + 10, 1);
    // The read emptied the buffer, so only the 10 samples beyond capacity overflow.
    buffer.write(big.data(), big.size());
    FillSnapshot s = buffer.snapshot();
    EXPECT_EQ(s.fillFrames, buffer.capacity());
    EXPECT_EQ(s.underrunFrames, 70u);
    EXPECT_EQ(s.overflowFrames, 10u);
    s = buffer.snapshot();
    EXPECT_EQ(s.underrunFrames, 0u) << "a snapshot reports growth since the previous one";
    EXPECT_EQ(s.overflowFrames, 0u);

    // Taking a snapshot removes no samples, so the buffer is still full and all 3 are refused. The
    // flush must clear this unreported overflow along with the older totals.
    buffer.write(big.data(), 3);
    buffer.flush();
    s = buffer.snapshot();
    EXPECT_EQ(s.fillFrames, 0u);
    EXPECT_EQ(s.overflowFrames, 0u);
    EXPECT_EQ(buffer.overflowTotal(), 0u);
    EXPECT_EQ(buffer.underrunTotal(), 0u);
    EXPECT_EQ(buffer.write(big.data(), 5).moved, 5u) << "a flushed buffer takes data again";
}

}  // namespace
}  // namespace vellantro::audio
