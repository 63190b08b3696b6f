// StreamResampler: configuration and ratio checks, signal passing through, real-time use.
#include "audio/stream_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/simd_level.h"
#include "support/realtime_probe.h"

namespace vellantro::audio {
namespace {

const StreamResamplerConfig kPipelineConfig{1, 1024, 64, 0.5};

// Samples are spaced for 48000 Hz. The phase argument counts samples, so a block of n can be
// continued by passing n as the next phase. The amplitude has to stay within 32767 to survive the
// cast to 16 bits.
std::vector<std::int16_t> sine(std::size_t n, double hz, double amplitude, std::size_t phase = 0) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * (i + phase) / 48000.0)));
    }
    return v;
}

TEST(StreamResamplerTest, CreateChecksItsConfiguration) {
    struct Row {
        StreamResamplerConfig config;
        ResamplerStatus status;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows sit on both sides of each limit: 65536 frames pass and 65537 do not, a smallest
    // ratio of 1/256 passes and 1/512 does not, 1.0 passes and 1.5 does not. NaN has its own row
    // because every ordered comparison with it is false, so a plain range check can let it
    // through.
    const Row rows[] = {
        {{2, 1024, 64, 0.5}, ResamplerStatus::BadConfiguration},
        {{1, 0, 64, 0.5}, ResamplerStatus::BadConfiguration},
        {{1, 65537, 64, 0.5}, ResamplerStatus::BadConfiguration},
        {{1, 1024, 64, 1.0 / 512}, ResamplerStatus::BadConfiguration},
        {{1, 1024, 64, 1.5}, ResamplerStatus::BadConfiguration},
        {{1, 1024, 64, nan}, ResamplerStatus::BadConfiguration},
        {{1, 65536, 0, 1.0 / 256}, ResamplerStatus::Done},
        {{1, 1, 0, 1.0}, ResamplerStatus::Done},
        {{1, 1024, ~std::uint64_t{0}, 0.5},
         ResamplerStatus::BadConfiguration},  // a margin no buffer can hold
    };
    for (const auto& row : rows) {
        // Each row needs a new object, since one that was already created answers AlreadyCreated
        // whatever the configuration.
        StreamResampler resampler;
        EXPECT_EQ(resampler.create(row.config), row.status)
            << row.config.channels << " " << row.config.maxFrames << " " << row.config.minRatio;
    }
    StreamResampler resampler;
    ASSERT_EQ(resampler.create(kPipelineConfig), ResamplerStatus::Done);
    // 1024 output frames at the smallest ratio of 0.5 need 1024 / 0.5 = 2048 input frames, and the
    // margin of 64 brings that to 2112.
    EXPECT_EQ(resampler.inputCapacity(), 2112u);
    EXPECT_EQ(resampler.create(kPipelineConfig), ResamplerStatus::AlreadyCreated)
        << "a second create is refused";
}

TEST(StreamResamplerTest, RefusesWorkWithoutConverterOrWithABadRatio) {
    StreamResampler none;
    std::int16_t in[16] = {};
    std::int16_t out[16] = {};
    EXPECT_EQ(none.process(in, 16, out, 16, 1.0).status, ResamplerStatus::NotCreated);
    EXPECT_EQ(none.reset(), ResamplerStatus::NotCreated);
    EXPECT_EQ(none.setRatio(1.0), ResamplerStatus::NotCreated);

    StreamResampler resampler;
    ASSERT_EQ(resampler.create(kPipelineConfig), ResamplerStatus::Done);
    // 0.49 lies just under the configured minimum of 0.5, and 32.01 just over the upper limit of
    // 32.0, which is itself accepted further down.
    const double ratios[] = {0.49,
                             32.01,
                             0.0,
                             -1.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double ratio : ratios) {
        EXPECT_EQ(resampler.process(in, 16, out, 16, ratio).status, ResamplerStatus::InvalidRatio)
            << ratio;
        EXPECT_EQ(resampler.setRatio(ratio), ResamplerStatus::InvalidRatio) << ratio;
    }
    // No room for output is not an error: the call reports Done and must consume nothing, or the
    // caller would lose input without getting sound for it.
    const ResampleResult empty = resampler.process(in, 16, out, 0, 1.0);
    EXPECT_EQ(empty.status, ResamplerStatus::Done);
    EXPECT_EQ(empty.used, 0u);
    EXPECT_EQ(empty.generated, 0u);
    EXPECT_EQ(resampler.process(in, 16, out, 16, 32.0).status, ResamplerStatus::Done);
    EXPECT_EQ(resampler.lastRatio(), 32.0);
    EXPECT_EQ(resampler.reset(), ResamplerStatus::Done);
    EXPECT_EQ(resampler.setRatio(1.0), ResamplerStatus::Done);
}

// Blocks of one period through the converter at a fixed ratio: the output keeps the
// sine's level, and over a long run output frames per input frame follow the ratio.
TEST(StreamResamplerTest, PassesASineAtTheRequestedRatio) {
    for (double ratio : {1.0, 0.98, 1.02}) {
        SCOPED_TRACE(ratio);
        StreamResampler resampler;
        ASSERT_EQ(resampler.create(kPipelineConfig), ResamplerStatus::Done);
        // Fifteen seconds are 720000 frames. The hungriest ratio, 0.98, takes about 1200 * 480 /
        // 0.98 = 587755 of them, so the input does not run dry during the run.
        const auto input = sine(48000 * 15, 440.0, 10000.0);
        std::vector<std::int16_t> output(480);
        std::size_t position = 0;
        std::uint64_t generated = 0;
        std::uint64_t used = 0;
        double sumSquares = 0.0;
        std::uint64_t measured = 0;
        for (int period = 0; period < 1200; ++period) {
            // A period of 480 output frames needs about 490 input frames at 0.98, so an offer of
            // 600 leaves the output size as the limit. The min keeps the read inside the vector.
            const std::uint64_t offer = std::min<std::size_t>(600, input.size() - position);
            const ResampleResult r =
                resampler.process(input.data() + position, offer, output.data(), 480, ratio);
            ASSERT_EQ(r.status, ResamplerStatus::Done);
            ASSERT_LE(r.generated, 480u);
            // Only the consumed frames are skipped; the rest of the offer is presented again in
            // the next period, which keeps the sine unbroken.
            position += r.used;
            if (period >= 10) {  // past the converter's start-up latency
                generated += r.generated;
                used += r.used;
                for (std::uint64_t i = 0; i < r.generated; ++i) {
                    sumSquares += double(output[i]) * output[i];
                }
                measured += r.generated;
            }
        }
        // A sine of amplitude 10000 has an RMS of 10000 / sqrt(2), about 7071, so the tolerance of
        // 100 allows roughly 1.4 percent.
        EXPECT_NEAR(std::sqrt(sumSquares / measured), 10000.0 / std::sqrt(2.0), 100.0);
        // The converter holds up to about two blocks of input inside: small against 1200 periods.
        EXPECT_NEAR(double(generated) / double(used), ratio, 0.002);
    }
}

// The whole signal through `resampler` in periods of 480, at `ratio`.
std::vector<std::int16_t> convert(StreamResampler& resampler, const std::vector<std::int16_t>& in,
                                  double ratio) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block(480);
    std::size_t position = 0;
    // Stopping while more than a full offer is left means that 600 frames can be read on each
    // pass. The tail of the input and whatever the converter still holds are not flushed, so the
    // result is a little shorter than the input length times the ratio. The loop ends only because
    // r.used moves the position on.
    while (position + 600 < in.size()) {
        const ResampleResult r =
            resampler.process(in.data() + position, 600, block.data(), 480, ratio);
        position += r.used;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(r.generated));
    }
    return out;
}

// The first samples, up to index from, are left out so that start-up does not lower the level. The
// vector must be longer than from: an equal length gives 0 / 0, and a shorter one wraps the
// unsigned difference.
double rms(const std::vector<std::int16_t>& v, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) {
        sum += double(v[i]) * v[i];
    }
    return std::sqrt(sum / double(v.size() - from));
}

TEST(StreamResamplerTest, EveryVectorLevelGivesTheScalarOutput) {
    const auto input = sine(48000, 3000.0, 12000.0);
    for (double ratio : {1.0, 0.985, 1.02, 0.7}) {
        SCOPED_TRACE(ratio);
        StreamResampler scalar;
        ASSERT_EQ(scalar.create(kPipelineConfig), ResamplerStatus::Done);
        // The level is chosen after create and before the first block, so the whole reference
        // comes from the scalar path.
        scalar.useSimdLevel(dsp::SimdLevel::Scalar);
        const auto reference = convert(scalar, input, ratio);
        for (const auto level : {dsp::SimdLevel::Sse2, dsp::SimdLevel::Avx2}) {
            // Levels are ordered, and one above the best this machine offers is skipped, because
            // running its instructions would crash the test.
            if (level > dsp::bestSimdLevel()) {
                continue;
            }
            SCOPED_TRACE(dsp::simdLevelName(level));
            StreamResampler vector;
            ASSERT_EQ(vector.create(kPipelineConfig), ResamplerStatus::Done);
            vector.useSimdLevel(level);
            const auto got = convert(vector, input, ratio);
            // The sizes must match before the loop below indexes both vectors by the same i.
            ASSERT_EQ(got.size(), reference.size());
            int worst = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                // Both samples are promoted to int before the subtraction, so even opposite
                // extremes of the 16-bit range do not overflow.
                worst = std::max(worst, std::abs(got[i] - reference[i]));
            }
            EXPECT_LE(worst, 1) << "float rounding moves a sample by one step at most";
        }
    }
}

// The band a phone stream carries passes whole; a tone above the output's Nyquist
// frequency is removed, not folded back into the band.
TEST(StreamResamplerTest, KeepsThePassbandAndRemovesWhatWouldAlias) {
    // The two dB values are inclusive bounds on the output level relative to the level of the
    // input sine.
    struct Row {
        double hz;
        double ratio;
        double lowDb;
        double highDb;
    };
    // The output's Nyquist frequency is 24000 Hz times the ratio: 23520 Hz at 0.98 and 19200 Hz at
    // 0.8. So 23700 Hz and 20000 Hz lie just above it and must drop by at least 80 dB. Without the
    // filter, 23700 Hz would fold back to 47040 - 23700 = 23340 Hz.
    const Row rows[] = {
        {1000.0, 0.98, -0.05, 0.05},    {15000.0, 1.02, -0.05, 0.05},  {19000.0, 0.98, -0.1, 0.05},
        {23700.0, 0.98, -200.0, -80.0}, {20000.0, 0.8, -200.0, -80.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.hz << " Hz at " << row.ratio);
        StreamResampler resampler;
        ASSERT_EQ(resampler.create(kPipelineConfig), ResamplerStatus::Done);
        const auto out = convert(resampler, sine(48000 * 2, row.hz, 10000.0), row.ratio);
        // The first 4800 output samples are skipped as start-up. The floor of 1e-3 keeps log10
        // away from zero: complete silence comes out near -137 dB, inside the -200 dB bound,
        // instead of as minus infinity.
        const double gainDb =
            20.0 * std::log10(std::max(rms(out, 4800), 1e-3) / (10000.0 / std::sqrt(2.0)));
        EXPECT_GE(gainDb, row.lowDb);
        EXPECT_LE(gainDb, row.highDb);
    }
}

TEST(StreamResamplerTest, ProcessIsRealtimeSafe) {
    StreamResampler resampler;
    ASSERT_EQ(resampler.create(kPipelineConfig), ResamplerStatus::Done);
    // 2112 frames are the full input capacity of this configuration, so the probe runs with the
    // largest offer.
    const auto input = sine(2112, 1000.0, 8000.0);
    std::vector<std::int16_t> output(1024);
    // The first call primes.
    ASSERT_EQ(resampler.process(input.data(), 500, output.data(), 480, 1.0).status,
              ResamplerStatus::Done);
    // Results are gathered in a flag and checked after the probe, because a failing assertion
    // inside it would allocate and write output itself, and so spoil the counts.
    bool allDone = true;
    const auto report = testing::runRealtimeProbe([&] {
        // The ratio jumps between calls on purpose, and 0.5 is the heaviest case: filling 1024
        // output frames takes about 2048 input frames.
        for (double ratio : {1.0, 1.01, 0.99, 0.5, 2.0}) {
            // The &= operator does not short-circuit, so the remaining calls are still made and
            // measured after one has failed.
            allDone &=
                resampler.process(input.data(), input.size(), output.data(), 1024, ratio).status ==
                ResamplerStatus::Done;
        }
        allDone &= resampler.reset() == ResamplerStatus::Done;
        allDone &= resampler.setRatio(1.0) == ResamplerStatus::Done;
    });
    EXPECT_TRUE(allDone);
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::audio
