// ReceivePipeline: configuration and reset results, the pull rules (exact counts,
// limits), the calm start, loss concealment and its bounds, the target that follows
// the link, recovery from a freeze, drift over the whole range and real-time use.
#include "audio/receive_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::audio {
namespace {

constexpr std::uint64_t kDatagram = 480;
constexpr double kRate = 48000.0;

bool allZero(const std::vector<std::int16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::int16_t s) { return s == 0; });
}

// A continuous 440 Hz tone, by stream position.
std::vector<std::int16_t> tone(std::uint64_t from, std::size_t n, double amplitude = 8000.0) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::int16_t>(std::lround(
            amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * double(from + i) / kRate)));
    }
    return v;
}

int largestStep(const std::vector<std::int16_t>& v, std::size_t from = 0) {
    int step = 0;
    for (std::size_t i = from + 1; i < v.size(); ++i) {
        step = std::max(step, std::abs(int{v[i]} - int{v[i - 1]}));
    }
    return step;
}

// A phone and its link in virtual time: datagram i (480 frames of `signal`) is sent at
// i * 10 ms / (1 + drift) and arrives `delayMs(i)` later (negative: lost); the pump runs
// every 2 ms, the render side pulls 480 frames every 10 ms (1 ms after a pump tick).
struct Phone {
    double drift = 0.0;
    std::function<double(std::uint64_t)> delayMs = [](std::uint64_t) { return 3.0; };
    std::function<std::vector<std::int16_t>(std::uint64_t, std::size_t)> signal =
        [](std::uint64_t from, std::size_t n) { return tone(from, n); };
    // Where datagram i sits in the stream (a phone that drops audio jumps ahead).
    std::function<std::uint64_t(std::uint64_t)> position = [](std::uint64_t i) {
        return i * kDatagram;
    };
};

struct Played {
    std::vector<std::int16_t> samples;
    std::vector<double> ratios;
    std::vector<double> fills;    // before each pull
    std::vector<double> targets;  // after each pull
    std::uint64_t underrun = 0;
};

class Simulation {
  public:
    explicit Simulation(ReceivePipeline& pipeline) : pipeline_(pipeline) {}

    // Runs until `untilMs` of virtual time.
    Played run(const Phone& phone, double untilMs) {
        Played played;
        for (; nowUs_ < untilMs * 1000.0; nowUs_ += 2000.0) {
            while (true) {
                const double sentUs = double(next_) * 10000.0 / (1.0 + phone.drift);
                if (sentUs > nowUs_) {
                    break;
                }
                const double delay = phone.delayMs(next_);
                if (delay >= 0.0) {
                    flight_.push_back({sentUs + delay * 1000.0, next_});
                }
                ++next_;
            }
            std::stable_sort(flight_.begin(), flight_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            while (!flight_.empty() && flight_.front().first <= nowUs_) {
                const std::uint64_t i = flight_.front().second;
                flight_.erase(flight_.begin());
                const std::uint64_t at = phone.position(i);
                const auto samples = phone.signal(at, kDatagram);
                net::DatagramStamp stamp;
                stamp.sequence = static_cast<std::uint32_t>(i + 1);
                stamp.timestamp = static_cast<std::uint32_t>(at & 0xFFFFFF);
                stamp.arrivalUs = static_cast<std::int64_t>(nowUs_);
                stamp.timed = true;
                pipeline_.pushDatagram(stamp, samples.data(), samples.size());
            }
            if (std::fmod(nowUs_, 10000.0) == 8000.0) {
                std::vector<std::int16_t> out(kDatagram);
                played.fills.push_back(
                    double(pipeline_.jitterBuffer().fillFrames() + pipeline_.stagingFill()));
                const PullResult r = pipeline_.pull(out.data(), out.size());
                played.samples.insert(played.samples.end(), out.begin(), out.end());
                played.ratios.push_back(r.ratio);
                played.targets.push_back(pipeline_.targetFrames());
                played.underrun += r.underrunFrames;
            }
        }
        return played;
    }

  private:
    ReceivePipeline& pipeline_;
    double nowUs_ = 0.0;
    std::uint64_t next_ = 0;
    std::vector<std::pair<double, std::uint64_t>> flight_;
};

class ReceivePipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipeline.configure({}), PipelineStatus::Ok);
        ASSERT_EQ(pipeline.reset(), PipelineStatus::Ok);
    }
    ReceivePipeline pipeline;
};

TEST(ReceivePipelineConfigTest, ConfigureResults) {
    struct Row {
        const char* name;
        ReceivePipelineConfig config;
        PipelineStatus status;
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
        {"defaults", {}, PipelineStatus::Ok},
        {"block limit 0", zeroLimit, PipelineStatus::BadConfiguration},
        {"block limit 16385", overLimit, PipelineStatus::BadConfiguration},
        {"block limit 16384", topLimit, PipelineStatus::Ok},
        {"bad rate", badRate, PipelineStatus::BadConfiguration},
        {"bad fill bounds", badBounds, PipelineStatus::BadConfiguration},
    };
    for (const auto& row : rows) {
        ReceivePipeline pipeline;
        EXPECT_EQ(pipeline.configure(row.config), row.status) << row.name;
        EXPECT_EQ(pipeline.configured(), row.status == PipelineStatus::Ok) << row.name;
    }
    ReceivePipeline pipeline;
    ASSERT_EQ(pipeline.configure({}), PipelineStatus::Ok);
    EXPECT_EQ(pipeline.configure({}), PipelineStatus::AlreadyConfigured) << "configured once";
    EXPECT_EQ(pipeline.jitterBuffer().capacity(), 11520u);
}

TEST(ReceivePipelineConfigTest, NothingWorksBeforeConfigure) {
    ReceivePipeline pipeline;
    EXPECT_EQ(pipeline.reset(), PipelineStatus::NotConfigured);
    const std::vector<std::int16_t> in(480, 99);
    const TransferResult t = pipeline.push(in.data(), in.size());
    EXPECT_EQ(t.moved, 0u);
    EXPECT_EQ(t.shortfall, 0u);
    EXPECT_EQ(pipeline.jitterBuffer().overflowTotal(), 0u) << "discarded without counting";

    std::vector<std::int16_t> out(480, 7);
    const PullResult r = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(r.status, PipelineStatus::NotConfigured);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.ratio, 1.0);
    EXPECT_TRUE(allZero(out));
}

TEST_F(ReceivePipelineTest, PullOfZeroFramesReportsTheRatioAndChangesNothing) {
    std::vector<std::int16_t> out(1);
    pipeline.pull(out.data(), 1);
    const double smoothed = pipeline.controller().smoothedFill();
    const PullResult r = pipeline.pull(out.data(), 0);
    EXPECT_EQ(r.status, PipelineStatus::Ok);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.ratio, pipeline.controller().ratio());
    EXPECT_EQ(pipeline.controller().smoothedFill(), smoothed);
}

TEST_F(ReceivePipelineTest, PullAboveTheBlockLimitIsSilentAndLeavesTheController) {
    const auto in = tone(0, 2000);
    pipeline.push(in.data(), in.size());
    std::vector<std::int16_t> out(1025, 5);
    const PullResult over = pipeline.pull(out.data(), 1025);
    EXPECT_EQ(over.status, PipelineStatus::TooLarge);
    EXPECT_EQ(over.frames, 0u);
    EXPECT_TRUE(allZero(out));
    EXPECT_FALSE(pipeline.playing()) << "no controller update";

    const PullResult full = pipeline.pull(out.data(), 1024);
    EXPECT_EQ(full.status, PipelineStatus::Ok);
    EXPECT_EQ(full.frames, 1024u);
    EXPECT_EQ(full.underrunFrames, 0u);
    EXPECT_TRUE(pipeline.playing());
    EXPECT_EQ(pipeline.controller().smoothedFill(), 2000.0);
}

// Playback starts by waiting for the target fill (silence, not an underrun); a buffer
// that runs dry afterwards is an underrun, stood in for without a hole of zeros, and
// playback waits for the target again.
TEST_F(ReceivePipelineTest, WaitsForTheFillAndConcealsWhenItRunsDry) {
    std::vector<std::int16_t> out(480, 3);
    const auto start = tone(0, 1000);
    pipeline.push(start.data(), start.size());
    const PullResult waiting = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(waiting.frames, 480u);
    EXPECT_EQ(waiting.underrunFrames, 0u) << "nothing played yet: not an underrun";
    EXPECT_TRUE(allZero(out));
    EXPECT_FALSE(pipeline.playing());

    const auto more = tone(1000, 440);
    pipeline.push(more.data(), more.size());  // 1440: the target
    std::vector<std::int16_t> all;
    for (int i = 0; i < 6; ++i) {
        const PullResult r = pipeline.pull(out.data(), out.size());
        ASSERT_EQ(r.frames, 480u);
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_FALSE(pipeline.playing()) << "ran dry: waiting for the target again";
    EXPECT_GT(pipeline.jitterBuffer().underrunTotal(), 0u);
    // From the fade-in of the first fill to the fade-out after the last sample no sample
    // steps further than the tone does (a zero-padded tail would jump by up to 8000).
    const int toneStep = static_cast<int>(std::ceil(2 * std::numbers::pi * 440 / kRate * 8000));
    EXPECT_LE(largestStep(all), 2 * toneStep);
    EXPECT_TRUE(std::all_of(all.end() - 480, all.end(), [](std::int16_t s) { return s == 0; }))
        << "faded to silence";
}

TEST_F(ReceivePipelineTest, ResetEmptiesBuffersAndRestartsTheController) {
    Simulation sim(pipeline);
    Phone phone;
    phone.drift = 0.02;
    sim.run(phone, 3000);
    ASSERT_LT(pipeline.controller().ratio(), 0.99);
    ASSERT_EQ(pipeline.reset(), PipelineStatus::Ok);
    EXPECT_EQ(pipeline.controller().ratio(), 1.0);
    EXPECT_EQ(pipeline.stagingFill(), 0u);
    EXPECT_EQ(pipeline.jitterBuffer().fillFrames(), 0u);
    EXPECT_EQ(pipeline.targetFrames(), pipeline.config().targetFillFrames);
    std::vector<std::int16_t> out(480, 1);
    const PullResult r = pipeline.pull(out.data(), out.size());
    EXPECT_EQ(r.underrunFrames, 0u) << "a new stream is awaited";
    EXPECT_TRUE(allZero(out)) << "the converter's history was cleared";
    EXPECT_EQ(pipeline.linkStats().datagramsReceived, 0u);
}

// A clean link: the first fill is reached by waiting; the ratio never leaves 1 by more
// than 0.1 % and the tone passes at its level.
TEST_F(ReceivePipelineTest, CalmStartOnACleanLink) {
    Simulation sim(pipeline);
    const Played p = sim.run(Phone{}, 10000);
    for (std::size_t i = 0; i < p.ratios.size(); ++i) {
        ASSERT_NEAR(p.ratios[i], 1.0, 0.001)
            << i << " fill " << p.fills[i] << " target " << p.targets[i];
    }
    EXPECT_EQ(p.underrun, 0u);
    double sumSquares = 0.0;
    for (std::size_t i = 48000; i < p.samples.size(); ++i) {
        sumSquares += double(p.samples[i]) * p.samples[i];
    }
    EXPECT_NEAR(std::sqrt(sumSquares / double(p.samples.size() - 48000)), 8000 / std::sqrt(2.0),
                80.0);
    EXPECT_DOUBLE_EQ(pipeline.targetFrames(), 1440.0) << "a clean link keeps 30 ms";
}

// Lost datagrams are stood in for, exactly as many frames as the timestamps say are
// missing; the stand-in joins without a click; loss never moves the drift loop.
TEST_F(ReceivePipelineTest, LostDatagramsAreConcealedFrameForFrame) {
    Simulation sim(pipeline);
    Phone phone;
    std::uint64_t lost = 0;
    phone.delayMs = [&lost](std::uint64_t i) {
        // 3 %: a single and a double loss every second.
        const bool drop = i > 100 && (i % 100 == 0 || i % 100 == 50 || i % 100 == 51);
        lost += drop ? 1 : 0;
        return drop ? -1.0 : 3.0;
    };
    sim.run(phone, 5000);  // the first double loss teaches the target
    const Played p = sim.run(phone, 20000);
    ASSERT_GT(lost, 30u);
    EXPECT_EQ(pipeline.lostDatagrams(), lost);
    EXPECT_EQ(pipeline.lostFrames(), lost * kDatagram);
    EXPECT_EQ(pipeline.concealedFrames(), pipeline.lostFrames());
    EXPECT_EQ(p.underrun, 0u);
    double meanRatio = 0.0;
    for (const double r : p.ratios) {
        ASSERT_NEAR(r, 1.0, 0.003);  // the fill follows a target that rose with the loss
        meanRatio += r;
    }
    EXPECT_NEAR(meanRatio / double(p.ratios.size()), 1.0, 0.001);
    const int toneStep = static_cast<int>(std::ceil(2 * std::numbers::pi * 440 / kRate * 8000));
    EXPECT_LE(largestStep(p.samples), 2 * toneStep);
    const LinkStats stats = pipeline.linkStats();
    EXPECT_EQ(stats.datagramsLost, lost);
    EXPECT_NEAR(stats.concealedMs, double(lost) * 10.0, 1e-9);
    EXPECT_GT(stats.recentLossPercent, 1.0);
}

// Up to 100 ms missing is stood in for; a longer gap (or a step back) is a
// discontinuity: nothing is inserted, and the stream goes on from the new position.
TEST_F(ReceivePipelineTest, GapsLongerThanTheBoundAreNotFilled) {
    struct Case {
        std::uint64_t missingFrames;
        std::uint64_t concealed;
        std::uint64_t discontinuities;
    };
    for (const Case c : {Case{4800, 4800, 0}, Case{4801, 0, 1}}) {
        SCOPED_TRACE(c.missingFrames);
        ReceivePipeline p;
        ASSERT_EQ(p.configure({}), PipelineStatus::Ok);
        ASSERT_EQ(p.reset(), PipelineStatus::Ok);
        const auto samples = tone(0, 480);
        net::DatagramStamp stamp{1, 0, 0, true};
        p.pushDatagram(stamp, samples.data(), samples.size());
        stamp = {2, static_cast<std::uint32_t>(480 + c.missingFrames), 10000, true};
        p.pushDatagram(stamp, samples.data(), samples.size());
        EXPECT_EQ(p.concealedFrames(), c.concealed);
        EXPECT_EQ(p.linkStats().discontinuities, c.discontinuities);
        EXPECT_EQ(p.jitterBuffer().fillFrames(), 960 + c.concealed);
    }
    // Backwards (a phone that started over): a discontinuity too.
    const auto samples = tone(0, 480);
    pipeline.pushDatagram({1, 96000, 0, true}, samples.data(), samples.size());
    pipeline.pushDatagram({2, 0, 10000, true}, samples.data(), samples.size());
    EXPECT_EQ(pipeline.concealedFrames(), 0u);
    EXPECT_EQ(pipeline.linkStats().discontinuities, 1u);
}

// The target rises at once after a stall and comes down over tens of seconds.
TEST_F(ReceivePipelineTest, TargetRisesAfterAStallAndFallsSlowly) {
    Simulation sim(pipeline);
    Phone phone;
    // Datagrams 500..505 are held for a 60 ms stall and arrive together.
    phone.delayMs = [](std::uint64_t i) {
        return i >= 500 && i < 506 ? 3.0 + double(506 - i) * 10.0 : 3.0;
    };
    sim.run(phone, 5000);
    EXPECT_DOUBLE_EQ(pipeline.targetFrames(), 1440.0);
    sim.run(phone, 5200);
    const double raised = pipeline.targetFrames() / 48.0;
    EXPECT_GE(raised, 55.0 + 20.0) << "the stall plus two periods";
    sim.run(phone, 15000);
    EXPECT_NEAR(pipeline.targetFrames() / 48.0, raised, 3.0) << "held while the stall is recent";
    const Played later = sim.run(phone, 60000);
    EXPECT_DOUBLE_EQ(pipeline.targetFrames(), 1440.0) << "back to 30 ms on a calm link";
    EXPECT_EQ(later.underrun, 0u);
    EXPECT_GT(later.targets.front(), later.targets.back());
}

TEST_F(ReceivePipelineTest, UserMarginAddsToTheTarget) {
    pipeline.setMarginMs(40);
    Simulation sim(pipeline);
    sim.run(Phone{}, 2000);
    EXPECT_DOUBLE_EQ(pipeline.targetFrames(), (30.0 + 40.0) * 48.0);
    pipeline.setMarginMs(1000);
    EXPECT_EQ(pipeline.marginMs(), ReceivePipeline::kMaxMarginMs);
}

// After a freeze longer than the buffer, audio is back within 200 ms of the first new
// datagram, whether the phone dropped what it could not send or held it and sent it in
// one burst; after the burst the delay comes back down to the target.
TEST_F(ReceivePipelineTest, FreezeRecoversQuicklyAndTheBurstDoesNotStayLate) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held and sent in a burst" : "dropped by the phone");
        ReceivePipeline p;
        ASSERT_EQ(p.configure({}), PipelineStatus::Ok);
        ASSERT_EQ(p.reset(), PipelineStatus::Ok);
        Simulation sim(p);
        Phone phone;
        // Speech-like: 300 ms of tone, 200 ms of silence.
        phone.signal = [](std::uint64_t from, std::size_t n) {
            auto v = tone(from, n);
            for (std::size_t i = 0; i < n; ++i) {
                if ((from + i) % 24000 >= 14400) {
                    v[i] = 0;
                }
            }
            return v;
        };
        // Datagrams sent in 5..7 s: held until 7 s, or never sent.
        phone.delayMs = [held](std::uint64_t i) {
            if (i < 500 || i >= 700) {
                return 3.0;
            }
            return held ? 7000.0 - double(i) * 10.0 + 3.0 : -1.0;
        };
        sim.run(phone, 7000);
        const Played after = sim.run(phone, 30000);
        std::size_t firstSound = after.samples.size();
        for (std::size_t i = 0; i < after.samples.size(); ++i) {
            if (std::abs(after.samples[i]) > 1000) {
                firstSound = i;
                break;
            }
        }
        // The first datagram after the freeze arrives at about 7003 ms, 3 ms in.
        EXPECT_LE(double(firstSound) / 48.0, 3.0 + 200.0);
        const double settled = after.fills.back() - after.targets.back();
        EXPECT_LT(std::fabs(settled), 960.0) << "the delay is back near the target";
        EXPECT_LE(after.targets.back(), 1440.0 + 48.0) << "a freeze is not jitter";
    }
}

// A phone 2 % fast or slow, and the 2.5 % the bound leaves room for: the delay is back
// at the target within 20 s and stays there without a hole.
TEST_F(ReceivePipelineTest, DriftOverTheWholeRangeIsCorrected) {
    for (const double drift : {-0.025, -0.02, 0.02, 0.025}) {
        SCOPED_TRACE(drift);
        ReceivePipeline p;
        ASSERT_EQ(p.configure({}), PipelineStatus::Ok);
        ASSERT_EQ(p.reset(), PipelineStatus::Ok);
        Simulation sim(p);
        Phone phone;
        phone.drift = drift;
        sim.run(phone, 20000);
        const Played settled = sim.run(phone, 60000);
        EXPECT_EQ(settled.underrun, 0u);
        double meanError = 0.0;
        double meanRatio = 0.0;
        for (std::size_t i = 0; i < settled.fills.size(); ++i) {
            meanError += settled.fills[i] - settled.targets[i];
            meanRatio += settled.ratios[i];
        }
        meanError /= double(settled.fills.size());
        meanRatio /= double(settled.ratios.size());
        EXPECT_LT(std::fabs(meanError), 480.0);
        EXPECT_NEAR(meanRatio, 1.0 / (1.0 + drift), 0.0005);
        EXPECT_NEAR(p.linkStats().driftPpm, drift * 1e6, 1000.0);
    }
}

// Everything the pump and render threads do, through loss, concealment, a
// discontinuity, a burst (trim, overflow) and underruns: no allocation, no system call.
TEST_F(ReceivePipelineTest, PushAndPullAreRealtimeSafe) {
    const auto block = tone(0, 4096, 50.0);  // quiet: the trim may drop it
    std::vector<std::int16_t> out(1025);
    std::uint32_t sequence = 1;
    std::uint32_t position = 0;
    std::int64_t now = 0;
    const auto send = [&](std::uint32_t skip, std::uint32_t frames) {
        sequence += skip;
        position += skip * frames;
        pipeline.pushDatagram({sequence, position & 0xFFFFFF, now, true}, block.data(), frames);
        ++sequence;
        position += frames;
    };
    send(0, 480);
    send(0, 480);
    send(0, 480);
    pipeline.pull(out.data(), 480);
    const auto report = testing::runRealtimeProbe([&] {
        for (int i = 0; i < 40; ++i) {  // steady state with a loss now and then
            now += 10000;
            send(i % 7 == 0 ? 1 : 0, 480);
            pipeline.pull(out.data(), 480);
        }
        send(20, 480);                  // a discontinuity
        for (int i = 0; i < 40; ++i) {  // a burst: overflow, trim
            send(0, 480);
        }
        for (int i = 0; i < 40; ++i) {  // drain into underrun, largest block, refusals
            pipeline.pull(out.data(), 1024);
        }
        pipeline.pull(out.data(), 1025);
        pipeline.pull(out.data(), 0);
        pipeline.push(block.data(), 4096);
        (void)pipeline.linkStats();
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
    EXPECT_GT(pipeline.concealedFrames(), 0u);
    EXPECT_GT(pipeline.jitterBuffer().overflowTotal(), 0u);
    EXPECT_GT(pipeline.jitterBuffer().underrunTotal(), 0u);
    EXPECT_GT(pipeline.trimmedFrames(), 0u);
}

}  // namespace
}  // namespace vellantro::audio
