// AudioRing, the transport's output port: capacity clamps, order over wraps, drops.
#include "net/audio_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::net {
namespace {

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
        next = static_cast<std::int16_t>(next - (block.size() - written));  // resend the rest
        const std::uint64_t got = ring.read(out.data(), 40);
        for (std::uint64_t i = 0; i < got; ++i) {
            ASSERT_EQ(out[i], expected++) << "round " << round;
        }
    }
}

TEST(AudioRingTest, WriteAndReadAreRealtimeSafe) {
    AudioRing ring(AudioRing::kHostCapacityFrames);
    const auto in = ramp(4096);
    std::vector<std::int16_t> out(4096);
    const auto report = testing::runRealtimeProbe([&] {
        for (int i = 0; i < 40; ++i) {
            ring.write(in.data(), in.size());
            ring.read(out.data(), out.size());
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::net
