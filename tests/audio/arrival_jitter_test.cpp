// ArrivalJitter: lateness against the phone's clock (drift is not jitter), the target's
// rise after a stall and slow decay, freezes, and the clock-rate regression.
#include "audio/arrival_jitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace vellantro::audio {
namespace {

constexpr std::uint64_t kDatagram = 480;

// A phone sending 480-frame datagrams with its clock `drift` fast; `delayUs(i)` is the
// link's extra delay for datagram i. Returns the arrival time of the last one.
template <typename Delay>
std::int64_t send(ArrivalJitter& j, std::uint64_t first, std::uint64_t count, double drift,
                  Delay delayUs) {
    std::int64_t at = 0;
    for (std::uint64_t i = first; i < first + count; ++i) {
        const double sentUs = static_cast<double>(i * kDatagram) * 1e6 / (48000.0 * (1.0 + drift));
        at = static_cast<std::int64_t>(sentUs + 3000.0 + delayUs(i));
        j.add(i * kDatagram, at);
    }
    return at;
}

TEST(ArrivalJitterTest, DriftIsMeasuredAndIsNotJitter) {
    for (const double drift : {-0.025, -0.02, 0.0, 0.005, 0.02, 0.025}) {
        SCOPED_TRACE(drift);
        ArrivalJitter j;
        send(j, 0, 3000, drift, [](std::uint64_t) { return 0.0; });
        EXPECT_LE(j.p95Ms(), 1.0);
        EXPECT_LE(j.latenessMs(), 1.0);
        ASSERT_TRUE(j.drift().valid);
        EXPECT_NEAR(j.drift().rate, drift, 1e-4);
    }
}

TEST(ArrivalJitterTest, DriftNeedsDatagramsAndSurvivesJitterAndStalls) {
    ArrivalJitter j;
    send(j, 0, ArrivalJitter::kDriftMinDatagrams - 1, 0.01, [](std::uint64_t) { return 0.0; });
    EXPECT_FALSE(j.drift().valid);
    // Uniform 0..10 ms delay plus a 40 ms stall every 2 s (held datagrams in a bunch).
    send(j, ArrivalJitter::kDriftMinDatagrams - 1, 3000, 0.01, [](std::uint64_t i) {
        const double noise = static_cast<double>((i * 7919) % 1000) * 10.0;
        const std::uint64_t inCycle = i % 200;
        const double stall = inCycle < 4 ? static_cast<double>(4 - inCycle) * 10000.0 : 0.0;
        return noise + stall;
    });
    ASSERT_TRUE(j.drift().valid);
    EXPECT_NEAR(j.drift().rate, 0.01, 5e-4);
    EXPECT_GE(j.latenessMs(), 35.0);  // the stalls are what the buffer must cover
    EXPECT_LE(j.p95Ms(), 12.0);
}

TEST(ArrivalJitterTest, StallRaisesAtOnceAndCalmLowersSlowly) {
    ArrivalJitter j;
    send(j, 0, 500, 0.0, [](std::uint64_t) { return 0.0; });
    EXPECT_LE(j.latenessMs(), 1.0);
    // One 60 ms stall: the held datagrams arrive together at its end.
    send(j, 500, 6, 0.0,
         [](std::uint64_t i) { return (506.0 - static_cast<double>(i)) * 10000.0; });
    EXPECT_NEAR(j.latenessMs(), 60.0, 3.0);  // less the clock allowance
    // Held while the stall is among the last 10 s; then 2 ms less per calm second.
    send(j, 506, 900, 0.0, [](std::uint64_t) { return 0.0; });
    EXPECT_NEAR(j.latenessMs(), 60.0, 3.0);
    send(j, 1406, 1100, 0.0, [](std::uint64_t) { return 0.0; });
    EXPECT_NEAR(j.latenessMs(), 60.0 - 2.0 * 10.0, 3.0);
    send(j, 2506, 2500, 0.0, [](std::uint64_t) { return 0.0; });
    EXPECT_LE(j.latenessMs(), 1.0);
}

TEST(ArrivalJitterTest, FreezeWithAHeldBurstIsNotJitter) {
    ArrivalJitter j;
    send(j, 0, 500, 0.0, [](std::uint64_t) { return 0.0; });
    // 2 s without arrivals, then everything held arrives within a millisecond.
    send(j, 500, 200, 0.0, [](std::uint64_t i) {
        return 2e6 - static_cast<double>(i - 500) * 10000.0 + static_cast<double>(i - 500) * 5.0;
    });
    send(j, 700, 300, 0.0, [](std::uint64_t) { return 0.0; });
    EXPECT_EQ(j.freezes(), 1u);
    EXPECT_LE(j.latenessMs(), 3.0);
}

}  // namespace
}  // namespace vellantro::audio
