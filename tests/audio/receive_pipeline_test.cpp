// ReceivePipeline: configuration and reset results, the pull rules (exact counts,
// silence, limits), underrun accounting and real-time use of push and pull.
#include "audio/receive_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::audio {
namespace {

bool allZero(const std::vector<std::int16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::int16_t s) { return s == 0; });
}

// A continuous 440 Hz tone handed out block by block.
class Tone {
  public:
    std::vector<std::int16_t> next(std::size_t n) {
        std::vector<std::int16_t> v(n);
        for (auto& s : v) {
            s = static_cast<std::int16_t>(
                std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t_++ / 48000.0)));
        }
        return v;
    }

  private:
    std::uint64_t t_ = 0;
};

class ReceivePipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipeline.configure({}), 0);
        ASSERT_EQ(pipeline.reset(), 0);
    }
    ReceivePipeline pipeline;
};

TEST(ReceivePipelineConfigTest, ConfigureResults) {
    struct Row {
        const char* name;
        ReceivePipelineConfig config;
        std::uint8_t status;
    };
    ReceivePipelineConfig zeroLimit;
    zeroLimit.blockLimit = 0;
    ReceivePipelineConfig overLimit;
    overLimit.blockLimit = 16385;
    ReceivePipelineConfig topLimit;
    topLimit.blockLimit = 16384;
    ReceivePipelineConfig badRate;
    badRate.sampleRate = 7999;
    ReceivePipelineConfig badBounds;
    badBounds.minFillMs = 240;
    const Row rows[] = {
        {"defaults", {}, 0},
        {"block limit 0", zeroLimit, 3},
        {"block limit 16385", overLimit, 3},
        {"block limit 16384", topLimit, 0},
        {"bad rate", badRate, 3},
        {"bad fill bounds", badBounds, 3},
    };
    for (const auto& row : rows) {
        ReceivePipeline pipeline;
        EXPECT_EQ(pipeline.configure(row.config), row.status) << row.name;
        EXPECT_EQ(pipeline.configured(), row.status == 0) << row.name;
    }
    ReceivePipeline pipeline;
    ASSERT_EQ(pipeline.configure({}), 0);
    EXPECT_EQ(pipeline.configure({}), 2) << "configured once";
    EXPECT_EQ(pipeline.jitterBuffer().capacity(), 11520u);
}

TEST(ReceivePipelineConfigTest, NothingWorksBeforeConfigure) {
    ReceivePipeline pipeline;
    EXPECT_EQ(pipeline.reset(), 1);
    const std::vector<std::int16_t> in(480, 99);
    const TransferResult t = pipeline.push(in.data(), in.size());
    EXPECT_EQ(t.moved, 0u);
    EXPECT_EQ(t.shortfall, 0u);
    EXPECT_EQ(pipeline.jitterBuffer().overflowTotal(), 0u) << "discarded without counting";

    std::vector<std::int16_t> out(480, 7);
    const PullResult r = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.ratio, 1.0);
    EXPECT_TRUE(allZero(out));
}

TEST_F(ReceivePipelineTest, PullOfZeroFramesReportsTheRatioAndChangesNothing) {
    std::vector<std::int16_t> out(1);
    pipeline.pull(out.data(), 1);  // the controller has taken one reading
    const double smoothed = pipeline.controller().smoothedFill();
    const PullResult r = pipeline.pull(out.data(), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.ratio, pipeline.controller().ratio());
    EXPECT_EQ(pipeline.controller().smoothedFill(), smoothed);
    EXPECT_EQ(pipeline.jitterBuffer().underrunTotal(), 1u + 8u) << "no read for 0 frames";
}

TEST_F(ReceivePipelineTest, PullAboveTheBlockLimitIsSilentAndLeavesTheController) {
    Tone tone;
    const auto in = tone.next(2000);
    pipeline.push(in.data(), in.size());
    std::vector<std::int16_t> out(1025, 5);
    const PullResult over = pipeline.pull(out.data(), 1025);
    EXPECT_EQ(over.status, 5);
    EXPECT_EQ(over.frames, 0u);
    EXPECT_TRUE(allZero(out));
    EXPECT_EQ(pipeline.controller().smoothedFill(), 0.0) << "no controller update";

    const PullResult full = pipeline.pull(out.data(), 1024);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.frames, 1024u);
    EXPECT_EQ(full.underrunFrames, 0u);
    EXPECT_EQ(pipeline.controller().smoothedFill(), 2000.0);
}

TEST_F(ReceivePipelineTest, EmptyBufferYieldsSilenceAndCountsTheUnderrun) {
    std::vector<std::int16_t> out(480, 3);
    const PullResult first = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.frames, 480u);
    EXPECT_TRUE(allZero(out));
    EXPECT_EQ(first.underrunFrames, 480u + 8u) << "ceil(480 / 1.0) + 8 staged frames lacked";

    const double before = pipeline.controller().smoothedFill();
    const double fill = static_cast<double>(pipeline.stagingFill());
    const PullResult second = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(second.frames, 480u);
    const double smoothing = pipeline.config().smoothing;
    EXPECT_DOUBLE_EQ(pipeline.controller().smoothedFill(),
                     before + (fill - before) * smoothing - double(first.underrunFrames));
}

// Fed at exactly the rate it is drained, from a fill at the target, the pipeline never
// runs dry or over, keeps the ratio near 1.0 and hands the tone through at its level.
// (The converter takes a few hundred frames into its own history at the start, which
// the fill reading does not see, so the loop makes a small correction.)
TEST_F(ReceivePipelineTest, SteadyStreamPassesThroughNearUnityRatio) {
    Tone tone;
    const auto prefill = tone.next(1440 - 480);  // each period pushes before it pulls
    pipeline.push(prefill.data(), prefill.size());
    std::vector<std::int16_t> out(480);
    double sumSquares = 0.0;
    std::uint64_t measured = 0;
    for (int period = 0; period < 3000; ++period) {
        const auto block = tone.next(480);
        ASSERT_EQ(pipeline.push(block.data(), block.size()).shortfall, 0u);
        const PullResult r = pipeline.pull(out.data(), out.size());
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.frames, 480u);
        ASSERT_EQ(r.underrunFrames, 0u) << "period " << period;
        ASSERT_NEAR(r.ratio, 1.0, 0.005) << "period " << period;
        if (period >= 5) {
            for (std::int16_t s : out) {
                sumSquares += double(s) * s;
            }
            measured += out.size();
        }
    }
    EXPECT_NEAR(std::sqrt(sumSquares / measured), 8000.0 / std::sqrt(2.0), 80.0);
}

TEST_F(ReceivePipelineTest, ResetEmptiesBuffersAndRestartsTheController) {
    const std::vector<std::int16_t> in(8000, 1000);
    pipeline.push(in.data(), in.size());
    std::vector<std::int16_t> out(480);
    for (int i = 0; i < 20; ++i) {
        pipeline.pull(out.data(), out.size());
    }
    ASSERT_LT(pipeline.controller().ratio(), 1.0);
    ASSERT_EQ(pipeline.reset(), 0);
    EXPECT_EQ(pipeline.controller().ratio(), 1.0);
    EXPECT_EQ(pipeline.stagingFill(), 0u);
    const PullResult r = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(r.underrunFrames, 488u) << "nothing was left buffered";
    EXPECT_TRUE(allZero(out)) << "the converter's history was cleared";
}

TEST_F(ReceivePipelineTest, PushAndPullAreRealtimeSafe) {
    Tone tone;
    const auto block = tone.next(4096);
    std::vector<std::int16_t> out(1025);  // room for the refused 1025-frame pull too
    pipeline.push(block.data(), 1440);
    pipeline.pull(out.data(), 480);
    const auto report = testing::runRealtimeProbe([&] {
        for (int i = 0; i < 20; ++i) {  // steady state
            pipeline.push(block.data(), 480);
            pipeline.pull(out.data(), 480);
        }
        for (int i = 0; i < 5; ++i) {  // overflow
            pipeline.push(block.data(), 4096);
        }
        for (int i = 0; i < 30; ++i) {  // drain into underrun, largest block, refusals
            pipeline.pull(out.data(), 1024);
        }
        pipeline.pull(out.data(), 1025);
        pipeline.pull(out.data(), 0);
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
    EXPECT_GT(pipeline.jitterBuffer().overflowTotal(), 0u);
    EXPECT_GT(pipeline.jitterBuffer().underrunTotal(), 0u);
}

}  // namespace
}  // namespace vellantro::audio
