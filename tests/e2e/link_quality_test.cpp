// The voice on a poor link, end to end: the real host, phonesim sending a steady tone
// over a lossy, jittery link, the cable recorded. Prints, per link, the audible gaps
// (silent runs longer than 10 ms) per minute against the datagrams lost, the short dips
// (10 ms blocks well below the tone's level), and the recorded tone's pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "cable_recorder.h"
#include "host_session.h"
#include "private_network.h"

namespace vellantro::e2e {
namespace {

using namespace std::chrono_literals;

// Sends a steady 440 Hz tone from phonesim through the running host, once for each link in the
// table at the end, and measures what comes out of the virtual cable. The fixture first enters the
// private network, then writes the trust and studio files, and starts the host last, so that the
// host shares the namespace and finds its files. The test records the cable while phonesim
// streams, and analyse reduces the samples to 1 ms peaks for gaps and dips and to zero crossings
// for pitch. Gaps and dips are only reported, while the pitch must stay within 5 cents.
constexpr const char* kIdentity = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr const char* kCableMonitor = "vellantro_cable.monitor";
constexpr double kRateHz = 48000.0;
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.5;
constexpr double kSeconds = 40.0;
constexpr double kSettleSeconds = 10.0;   // the first seconds are left out of the figures
// Slightly shorter than half a period of the tone (about 1.14 ms), yet wherever a block falls it
// holds a sample above 0.97 of the amplitude, so the peaks follow the level. A much lower tone
// would show false dips around its zero crossings.
constexpr std::size_t kBlockFrames = 48;  // 1 ms

#ifdef VELLANTRO_E2E_REAL_TIME
constexpr bool kHostKeepsRealTime = true;
#else
// Without the macro, SetUp skips the test for each link.
constexpr bool kHostKeepsRealTime = false;
#endif

// One row of the link table, handed to phonesim as --loss, --loss-burst and --jitter-ms. Loss is a
// fraction, so 0.05 means 5 %.
struct Link {
    const char* name;
    double loss;
    double lossBurst;
    double jitterMs;
};

// Stays all zero when too little tone was recorded; the test checks minutes before dividing by it.
struct Figures {
    double minutes = 0.0;
    std::size_t gaps = 0;  // silent runs over 10 ms
    std::size_t dips = 0;  // 10 ms blocks below half the tone's level, not in a gap
    double pitchCents = 0.0;
};

// Peak of each 1 ms block.
std::vector<float> blockPeaks(const std::vector<float>& s, std::size_t from, std::size_t to) {
    std::vector<float> peaks;
    // A remainder shorter than one block is dropped, so no peak comes from fewer than 48 samples.
    for (std::size_t at = from; at + kBlockFrames <= to; at += kBlockFrames) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + kBlockFrames; ++i) {
            peak = std::max(peak, std::fabs(s[i]));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// Cuts the recording to the stretch between the first and last loud sample, less the settling
// time, then counts gaps and dips on block peaks and measures pitch on the samples themselves.
Figures analyse(const std::vector<float>& recording) {
    Figures f;
    const auto loud = [](float x) { return std::fabs(x) > 0.1f; };
    const auto first = std::find_if(recording.begin(), recording.end(), loud);
    const auto last = std::find_if(recording.rbegin(), recording.rend(), loud);
    if (first == recording.end()) {
        return f;
    }
    const auto from = static_cast<std::size_t>(first - recording.begin()) +
                      static_cast<std::size_t>(kSettleSeconds * kRateHz);
    // The distance from rbegin is the number of quiet samples at the end, so this is one past the
    // last loud sample: 1000 samples with 200 quiet ones at the end give 800.
    const auto to = recording.size() - static_cast<std::size_t>(last - recording.rbegin());
    // Less than a second of settled tone gives no useful rates, so the figures stay zero.
    if (to <= from + static_cast<std::size_t>(kRateHz)) {
        return f;
    }
    f.minutes = static_cast<double>(to - from) / kRateHz / 60.0;
    const std::vector<float> peaks = blockPeaks(recording, from, to);
    // Silent: a block peak below a tenth of the tone. Dipped: below half.
    std::size_t silentRun = 0;
    std::size_t dipRun = 0;
    for (const float p : peaks) {
        silentRun = p < 0.1f * kToneAmplitude ? silentRun + 1 : 0;
        // Testing for equality counts a run once, at its 11th silent block: 10 ms of silence is no
        // gap, and 200 ms is one gap.
        if (silentRun == 11) {
            ++f.gaps;
        }
        dipRun = p < 0.5f * kToneAmplitude ? dipRun + 1 : 0;
        // Counts once, at the third block in a row below 0.25, unless all three are also below
        // 0.05 and so may be the start of a gap.
        if (dipRun == 3 && silentRun < 3) {
            ++f.dips;
        }
    }
    // Pitch: per 50 ms window at full level (no stand-in, no fade in it), the rate of
    // rising zero crossings, interpolated; the median over the windows.
    constexpr std::size_t kWindowBlocks = 50;
    std::vector<double> cents;
    for (std::size_t w = 0; w + kWindowBlocks <= peaks.size(); w += kWindowBlocks) {
        const bool whole =
            std::all_of(peaks.begin() + static_cast<std::ptrdiff_t>(w),
                        peaks.begin() + static_cast<std::ptrdiff_t>(w + kWindowBlocks),
                        [](float p) { return p > 0.9f * kToneAmplitude; });
        if (!whole) {
            continue;
        }
        // w counts blocks from the start of the settled stretch, so it is scaled to samples and
        // shifted by from to index the recording.
        const std::size_t start = from + w * kBlockFrames;
        const std::size_t end = start + kWindowBlocks * kBlockFrames;
        double firstCross = -1.0;
        double lastCross = -1.0;
        std::size_t crossings = 0;
        for (std::size_t i = start + 1; i < end; ++i) {
            if (recording[i - 1] < 0.0f && recording[i] >= 0.0f) {
                // Places the crossing between two samples: -0.01 followed by 0.03 crosses a
                // quarter of the way along. The divisor cannot be zero, because the first value is
                // negative and the second is not.
                const double t = static_cast<double>(i - 1) +
                                 recording[i - 1] / (recording[i - 1] - recording[i]);
                // Counts periods, not crossings: the first crossing only sets the start, so this
                // must run before firstCross is updated.
                crossings += firstCross < 0.0 ? 0 : 1;
                firstCross = firstCross < 0.0 ? t : firstCross;
                lastCross = t;
            }
        }
        if (crossings > 0) {
            // At 440 Hz a period is about 109.09 samples, so 21 periods span about 2290.9 samples.
            // A result of 441.27 Hz would be about +5 cents.
            const double hz = static_cast<double>(crossings) * kRateHz / (lastCross - firstCross);
            cents.push_back(1200.0 * std::log2(hz / kToneHz));
        }
    }
    if (!cents.empty()) {
        // Only the middle element needs its sorted place. The median keeps a few disturbed windows
        // from moving the result; with no full-level window the pitch stays 0.
        std::nth_element(cents.begin(),
                         cents.begin() + static_cast<std::ptrdiff_t>(cents.size() / 2),
                         cents.end());
        f.pitchCents = cents[cents.size() / 2];
    }
    return f;
}

class LinkQuality : public ::testing::TestWithParam<Link> {
  protected:
    // The namespace must exist before HostSession starts any process, since children inherit it
    // when they are started.
    void SetUp() override {
        if (!kHostKeepsRealTime) {
            GTEST_SKIP() << "the host is not built to keep real time";
        }
        if (const std::string missing = missingPrerequisite(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        if (const std::string error = enterPrivateNetwork(); !error.empty()) {
            GTEST_SKIP() << "no network namespace: " << error;
        }
        session = std::make_unique<HostSession>();
        // The allowed identity must be the one phonesim is given below.
        session->writeDataFile("trust/devices.txt",
                               std::string("VELLANTRO_TRUST_V1\nallow ") + kIdentity + "\n");
        session->writeDataFile("config/studio.settings", neutralStudioSettings(0.0));
        ASSERT_TRUE(session->startHost()) << session->logText();
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when session is still null.
        if (session && session->hostRunning()) {
            EXPECT_EQ(session->requestShutdown().exitCode, 0);
        }
    }
    std::unique_ptr<HostSession> session;
};

TEST_P(LinkQuality, SteadyToneHoldsOnALossyJitteryLink) {
    const Link link = GetParam();
    // Recording has to be under way before the phone starts, or the beginning of the tone would be
    // missing and the settling time would be counted from a later point.
    CableRecorder recorder(kCableMonitor);
    ASSERT_TRUE(recorder.waitUntilRecording(5s));
    auto phone = session->startPhonesim({"stream",
                                         "--identity",
                                         kIdentity,
                                         "--tone",
                                         std::to_string(kToneHz),
                                         "--amplitude",
                                         std::to_string(kToneAmplitude),
                                         "--seconds",
                                         std::to_string(kSeconds),
                                         "--loss",
                                         std::to_string(link.loss),
                                         "--loss-burst",
                                         std::to_string(link.lossBurst),
                                         "--jitter-ms",
                                         std::to_string(link.jitterMs),
                                         "--seed",
                                         "5",
                                         "--hold-ms",
                                         "300",
                                         "--wait-ms",
                                         "5000"});
    // The stream's own 40 s plus 15 s for starting and finishing, 55 s in all.
    const auto budget = std::chrono::milliseconds(static_cast<long>(kSeconds * 1000) + 15000);
    EXPECT_EQ(phone->waitFor(budget), 0) << phone->stdoutSoFar();
    // Leaves time for the end of the tone to reach the recorder; analyse cuts off the silence that
    // follows.
    std::this_thread::sleep_for(500ms);
    recorder.stop();

    // The match results point into this string, so it must outlive m.
    const std::string out = phone->stdoutSoFar();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("datagrams=(\\d+) samples=\\d+ lost=(\\d+)")))
        << out;
    const double sent = std::stod(m[1]);
    const double lost = std::stod(m[2]);
    const Figures f = analyse(recorder.samples());
    ASSERT_GT(f.minutes, 0.3) << "the tone was not recorded";
    // Takes 100 datagrams per second, sent and lost together: 3960 sent and 40 lost make 4000, or
    // two thirds of a minute, hence 60 lost per minute.
    const double lostPerMinute = lost / ((sent + lost) / 100.0 / 60.0);
    std::printf(
        "link %s: %.0f datagrams lost per minute; gaps over 10 ms %.1f per minute, dips %.1f "
        "per minute; pitch %+.1f cents (%.1f min analysed)\n",
        link.name, lostPerMinute, f.gaps / f.minutes, f.dips / f.minutes, f.pitchCents, f.minutes);
    RecordProperty("gaps per minute", std::to_string(f.gaps / f.minutes));
    RecordProperty("pitch cents", std::to_string(f.pitchCents));
    // Loss is stood in for and the drift loop ignores it: the tone stays in tune.
    EXPECT_LT(std::fabs(f.pitchCents), 5.0);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The last row differs from the second only in its burst value.
INSTANTIATE_TEST_SUITE_P(Links, LinkQuality,
                         ::testing::Values(Link{"loss1_jitter20", 0.01, 1, 20},
                                           Link{"loss5_jitter20", 0.05, 1, 20},
                                           Link{"loss10_jitter20", 0.10, 1, 20},
                                           Link{"loss1_jitter60", 0.01, 1, 60},
                                           Link{"loss5_bursts3_jitter20", 0.05, 3, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellantro::e2e
