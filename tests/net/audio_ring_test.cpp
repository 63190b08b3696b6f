// AudioRing, the transport's output port: capacity clamps, order over wraps, drops.
#include "net/audio_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::net {
namespace {

// Builds a run of samples rising by one, so that a lost, repeated or reordered sample shows up as
// a mismatch with the input. The tests pass such blocks through a ring, first with plain writes
// and reads, then as stamped datagrams, and compare both the returned counts and the samples. The
// last test repeats the same calls under a probe that counts allocations and system calls.
std::vector<std::int16_t> ramp(std::size_t n, std::int16_t first = 1) {
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(AudioRingTest, CapacityIsClampedToTheSupportedRange) {
    AudioRing small(10);
    EXPECT_EQ(small.capacity(), 64u);
    const auto in = ramp(100);
    EXPECT_EQ(small.write(in.data(), 100), 64u) << "a ring asked for 10 holds 64 samples";
    EXPECT_EQ(AudioRing(0).capacity(), AudioRing::kMinCapacityFrames);
    EXPECT_EQ(AudioRing(AudioRing::kHostCapacityFrames).capacity(), 96000u);
}

TEST(AudioRingTest, KeepsOrderOverManyWrapsAndReportsDrops) {
    AudioRing ring(64);
    std::int16_t next = 1;
    std::int16_t expected = 1;
    std::vector<std::int16_t> block(48);
    std::vector<std::int16_t> out(64);
    for (int round = 0; round < 50; ++round) {
        for (auto& s : block) {
            s = next++;
        }
        const std::uint64_t written = ring.write(block.data(), block.size());
        // Steps back by what the ring refused, so the stream goes on without a hole. With 48
        // offered and 40 read a round, the first three rounds leave 8, 16 and 24 samples behind;
        // the fourth finds room for 40, and 8 are offered again.
        next = static_cast<std::int16_t>(next - (block.size() - written));  // resend the rest
        const std::uint64_t got = ring.read(out.data(), 40);
        for (std::uint64_t i = 0; i < got; ++i) {
            ASSERT_EQ(out[i], expected++) << "round " << round;
        }
    }
}

// Each datagram keeps its stamp and its samples together; a datagram larger than the
// reader's buffer comes in two parts, the second without a stamp; a full ring keeps the
// leading part of a datagram under its stamp.
TEST(AudioRingTest, DatagramsKeepTheirStamps) {
    AudioRing ring(1000);
    const auto in = ramp(700);
    const DatagramStamp first{7, 1000, 123456, true};
    const DatagramStamp second{8, 1480, 133456, true};
    ASSERT_EQ(ring.write(first, in.data(), 480), 480u);
    // The first datagram took 480 of the 1000 places, so 520 of these 600 samples go in.
    ASSERT_EQ(ring.write(second, in.data() + 100, 600), 520u) << "what fits of the second";
    ASSERT_EQ(ring.write(second, in.data(), 10), 0u) << "full";

    std::vector<std::int16_t> out(1000);
    DatagramStamp stamp;
    ASSERT_EQ(ring.readDatagram(stamp, out.data(), 1000), 480u);
    EXPECT_EQ(stamp.sequence, 7u);
    EXPECT_EQ(stamp.timestamp, 1000u);
    EXPECT_EQ(stamp.arrivalUs, 123456);
    EXPECT_TRUE(stamp.timed);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 480, in.begin()));
    // The buffer is smaller than the 520 samples kept, which splits the datagram into 500 and 20.
    ASSERT_EQ(ring.readDatagram(stamp, out.data(), 500), 500u);
    EXPECT_EQ(stamp.sequence, 8u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 500, in.begin() + 100));
    ASSERT_EQ(ring.readDatagram(stamp, out.data(), 500), 20u);
    EXPECT_FALSE(stamp.timed) << "the rest of a datagram read in part";
    EXPECT_EQ(ring.readDatagram(stamp, out.data(), 500), 0u);

    // Plain reads run across datagrams.
    ring.write(first, in.data(), 30);
    // Continues the ramp where the datagram before it ended, so the 60 samples can be compared as
    // one run. The first read takes 30 + 15 of them, the next the last 15.
    ring.write(second, in.data() + 30, 30);
    ASSERT_EQ(ring.read(out.data(), 45), 45u);
    ASSERT_EQ(ring.read(out.data() + 45, 100), 15u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 60, in.begin()));
}

TEST(AudioRingTest, WriteAndReadAreRealtimeSafe) {
    AudioRing ring(AudioRing::kHostCapacityFrames);
    // Both buffers are allocated before the probe starts, so they don't count against the ring.
    const auto in = ramp(4096);
    std::vector<std::int16_t> out(4096);
    const auto report = testing::runRealtimeProbe([&] {
        for (int i = 0; i < 40; ++i) {
            ring.write(in.data(), in.size());
            ring.read(out.data(), out.size());
            // The plain read has just emptied the ring, so this datagram fits whole. Over 40
            // rounds 183,040 samples pass through 96,000 places, which makes the ring wrap inside
            // the probe.
            ring.write({static_cast<std::uint32_t>(i), 0, i, true}, in.data(), 480);
            DatagramStamp stamp;
            ring.readDatagram(stamp, out.data(), out.size());
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::net
