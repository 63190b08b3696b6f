// The sample ring: behaviour at full and empty, and transfers that wrap in two runs.
#include "core/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace vellantro::core {
namespace {

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t first = 1) {
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(SpscRingTest, FullAndEmptyBehaviour) {
    SpscRing<std::int16_t> ring(8);
    ASSERT_TRUE(ring.valid());
    std::int16_t out[16] = {};
    EXPECT_EQ(ring.read(out, 4), 0u) << "an empty ring yields nothing";
    EXPECT_EQ(ring.writable(), 8u);

    const auto in = ramp(12);
    EXPECT_EQ(ring.write(in.data(), 12), 8u) << "only the leading part that fits is written";
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_EQ(ring.write(in.data(), 1), 0u) << "a full ring takes nothing";
    EXPECT_EQ(ring.read(out, 16), 8u);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 8), ramp(8));
    EXPECT_EQ(ring.readable(), 0u);
}

// Each row starts the indices at `offset`, then writes and reads `count` elements: the
// transfer needs two runs exactly when it crosses the end of the array.
struct WrapCase {
    std::uint64_t offset;
    std::uint64_t count;
    std::uint64_t firstRun;  // contiguous run acquireWrite hands out first
};

class SpscRingWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(SpscRingWrapTest, TransfersAcrossTheEndInTwoRuns) {
    const WrapCase c = GetParam();
    SpscRing<float> ring(10);
    std::vector<float> filler(c.offset, -1.0f);
    ASSERT_EQ(ring.write(filler.data(), c.offset), c.offset);
    ASSERT_EQ(ring.discard(c.offset), c.offset);

    EXPECT_EQ(ring.acquireWrite(c.count).frames, c.firstRun);
    std::vector<float> in(c.count);
    std::iota(in.begin(), in.end(), 0.5f);
    ASSERT_EQ(ring.write(in.data(), c.count), c.count);
    EXPECT_EQ(ring.acquireRead(c.count).frames, c.firstRun);
    std::vector<float> out(c.count, 0.0f);
    ASSERT_EQ(ring.read(out.data(), c.count), c.count);
    EXPECT_EQ(out, in);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SpscRingWrapTest,
                         ::testing::Values(WrapCase{0, 10, 10}, WrapCase{3, 7, 7},
                                           WrapCase{3, 10, 7}, WrapCase{9, 5, 1},
                                           WrapCase{7, 9, 3}));

}  // namespace
}  // namespace vellantro::core
