// Render periods and the capture ring, the pieces both platforms' streams run on their
// audio threads: silence before the start, padding of short fills and reads, dropping
// on overflow, and neither allocating nor making a system call.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device/audio_streams.h"
#include "device/capture_ring.h"
#include "device/period_feeder.h"
#include "support/realtime_probe.h"

namespace vellantro::device {
namespace {

// Feeds a period feeder and a capture ring with known sample values, so that real samples, padding
// and untouched memory can be told apart in what comes out. The callback gets its source through a
// raw user pointer, writes as many 0.5 samples as the test chose and counts its calls, which shows
// when the feeder asked for data. Ring reads go into buffers preset to -1, so a zero there was put
// there by the read. The last test runs both pieces in one loop under the realtime probe.
struct CountingFill {
    int calls = 0;
    std::uint64_t write = 0;  // samples of 0.5 to write per call
    static std::uint64_t fill(void* user, std::span<float> out) {
        auto* self = static_cast<CountingFill*>(user);
        ++self->calls;
        // Only the write is limited to the span; the returned claim is not, so a test can make the
        // callback report 10000 samples for a shorter period.
        std::fill_n(out.begin(), std::min<std::uint64_t>(self->write, out.size()), 0.5f);
        return self->write;  // may claim more than the period holds
    }
};

TEST(PeriodFeederTest, FillsOnlyWhileLiveAndPadsShortFillsWithSilence) {
    CountingFill source;
    PeriodFeeder feeder(&CountingFill::fill, &source, 0);
    ASSERT_EQ(feeder.frames(), kStreamPeriodFrames);

    source.write = kStreamPeriodFrames;
    std::span<const float> period = feeder.next(false);
    EXPECT_EQ(source.calls, 0);
    EXPECT_TRUE(std::all_of(period.begin(), period.end(), [](float x) { return x == 0.0f; }));

    source.write = 100;
    period = feeder.next(true);
    ASSERT_EQ(period.size(), kStreamPeriodFrames);
    EXPECT_EQ(std::count(period.begin(), period.end(), 0.5f), 100);
    EXPECT_TRUE(std::all_of(period.begin() + 100, period.end(), [](float x) { return x == 0.0f; }));

    source.write = 10000;
    period = feeder.next(true);
    EXPECT_EQ(std::count(period.begin(), period.end(), 0.5f), kStreamPeriodFrames);

    PeriodFeeder noFill(nullptr, nullptr, 96);
    period = noFill.next(true);
    EXPECT_EQ(period.size(), 96u);
    EXPECT_TRUE(std::all_of(period.begin(), period.end(), [](float x) { return x == 0.0f; }));
}

TEST(CaptureRingTest, PadsShortReadsDropsOverflowAndClears) {
    CaptureRing ring("test");
    const std::vector<float> second(kCaptureRingSamples + 10, 0.25f);
    ring.write(second.data(), second.size());  // the last ten do not fit
    std::vector<float> out(kCaptureRingSamples + 10, -1.0f);
    // The count returned is the size asked for, padding included, so a caller can't learn from it
    // how many samples were really stored.
    EXPECT_EQ(ring.readPadded(out), out.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.25f), kCaptureRingSamples);
    EXPECT_TRUE(std::all_of(out.end() - 10, out.end(), [](float x) { return x == 0.0f; }));

    // The read above emptied the ring, so these 480 samples have room and it is clear() that makes
    // the next read all zeros.
    ring.write(second.data(), 480);
    ring.clear();
    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_EQ(ring.readPadded(std::span<float>(out.data(), 480)), 480u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 480, [](float x) { return x == 0.0f; }));
}

TEST(StreamPiecesTest, AudioThreadCallsNeitherAllocateNorCallTheSystem) {
    CountingFill source;
    source.write = 200;
    PeriodFeeder feeder(&CountingFill::fill, &source, 480);
    CaptureRing ring("test");
    const std::vector<float> packet(480, 0.1f);
    std::vector<float> out(480);
    const testing::RealtimeReport report = testing::runRealtimeProbe([&] {
        // Each round writes 960 samples and reads 480, so the ring's backlog grows by 480 a round;
        // the buffers are built before the probe so their allocations don't count.
        for (int i = 0; i < 20; ++i) {
            const std::span<const float> period = feeder.next(true);
            ring.write(period.data(), period.size());
            ring.write(packet.data(), packet.size());
            ring.readPadded(out);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
    EXPECT_EQ(source.calls, 20);
}

}  // namespace
}  // namespace vellantro::device
