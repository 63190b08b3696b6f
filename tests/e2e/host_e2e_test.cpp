// The whole road from a phone to the cable, on real processes: the host with its studio
// window on the test display, phonesim as the phone, a private PulseAudio cable, and
// xdotool as the user's keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <regex>
#include <thread>

#include "cable_recorder.h"
#include "host_session.h"
#include "private_network.h"
#include "signal_match.h"
#include "stolen_time.h"
#include "support/wait_until.h"

namespace vellantro::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIdentity = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr const char* kCableMonitor = "vellantro_cable.monitor";
constexpr int kSampleRateHz = 48000;

#ifdef VELLANTRO_E2E_REAL_TIME
constexpr bool kHostKeepsRealTime = true;
#else
constexpr bool kHostKeepsRealTime = false;
#endif
constexpr const char* kNotRealTime =
    "the host is built without optimisation or with sanitizers: its pitch shifter and "
    "drift correction are not timed in this build";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class HostEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = missingPrerequisite(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        if (const std::string error = enterPrivateNetwork(); !error.empty()) {
            GTEST_SKIP() << "no network namespace: " << error;
        }
        session = std::make_unique<HostSession>();
    }

    void TearDown() override {
        if (session && session->hostRunning()) {
            const auto stopped = session->requestShutdown();
            EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        }
    }

    void startHost() {
        ASSERT_TRUE(session->startHost()) << session->logText();
        ASSERT_NE(session->logText().find("cable selected, stream started"), std::string::npos)
            << session->logText();
    }

    // Says hello as a new phone, answers the studio's question with Yes from the
    // keyboard and returns phonesim's output once it was admitted.
    std::string admitNewPhone() {
        auto phone =
            session->startPhonesim({"hello", "--identity", kIdentity, "--label", "Test phone",
                                    "--wait-ms", "20000", "--hold-ms", "300"});
        EXPECT_TRUE(waitForOutput(*phone, "reply pending_user_decision", 10s))
            << phone->stdoutSoFar();
        // The modal opens on a following studio frame with "Not now" focused; a Return
        // before that would answer Not now. The host says when its focus is in place; then
        // Left a few times (it stays on Yes once there) and Return once, each held long
        // enough for a frame to start while it is down.
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                return session->logText().find("pairing question on screen") != std::string::npos;
            },
            20s))
            << session->logText();
        EXPECT_TRUE(session->holdKeysInStudio({"Left", "Left", "Left", "Return"}));
        EXPECT_TRUE(waitForOutput(*phone, "result accepted", 5s)) << phone->stdoutSoFar();
        EXPECT_EQ(phone->waitFor(5s), 0) << phone->stdoutSoFar();
        return phone->stdoutSoFar();
    }

    // Marks the test phone as paired before the host starts, for tests about audio.
    void trustPhone() const {
        session->writeDataFile("trust/devices.txt",
                               std::string("VELLANTRO_TRUST_V1\nallow ") + kIdentity + "\n");
    }

    struct Recorded {
        std::vector<float> samples;
        // Recording sample 0 minus the moment phonesim began sending, in seconds.
        double recordingStartS = 0.0;
        std::string phoneOutput;
        double stolenShare = 0.0;  // of the CPU time while it streamed (see StolenTime)

        bool machineStalled() const { return stolenShare > kStalledMachineShare; }

        // Where to look for the source: delays of 0 to 1 s.
        MatchOptions matching(bool waveform) const {
            MatchOptions o;
            o.waveform = waveform;
            o.minLagFrames = static_cast<long>(-recordingStartS * kSampleRateHz);
            o.maxLagFrames = o.minLagFrames + kSampleRateHz;
            return o;
        }
    };

    // Streams `wav` from phonesim (its clock `ppm` fast) while recording the cable.
    Recorded streamAndRecord(const std::filesystem::path& wav, double durationS, int ppm = 0) {
        CableRecorder recorder(kCableMonitor);
        EXPECT_TRUE(recorder.waitUntilRecording(5s));
        std::this_thread::sleep_for(200ms);
        auto phone = session->startPhonesim({"stream", "--identity", kIdentity, "--wav",
                                             wav.string(), "--ppm", std::to_string(ppm),
                                             "--hold-ms", "300", "--wait-ms", "5000"});
        const auto sending = waitForOutput(*phone, "result accepted", 10s);
        const StolenTime stolen;
        // The host's CPU use while it streams, from one second in (start-up excluded).
        std::this_thread::sleep_for(1s);
        const HostSession::CpuMark cpuFrom = session->markHostCpu();
        const auto budget = std::chrono::milliseconds(static_cast<long>(durationS * 1000) + 10000);
        EXPECT_EQ(phone->waitFor(budget), 0) << phone->stdoutSoFar();
        const double cpuPercent = session->printHostCpuSince(cpuFrom, "host CPU while streaming");
        RecordProperty("host CPU percent", std::to_string(cpuPercent));
        std::this_thread::sleep_for(500ms);
        recorder.stop();
        Recorded r;
        r.samples = recorder.samples();
        r.phoneOutput = phone->stdoutSoFar();
        r.stolenShare = stolen.shareSinceMark();
        EXPECT_TRUE(sending) << r.phoneOutput;
        if (sending) {
            r.recordingStartS = seconds(recorder.firstSampleTime() - *sending);
        }
        return r;
    }

    // Gaps a speech test allows from `fromSourceFrame` on: none, unless the machine itself
    // stalled while it streamed; then as many as a loaded machine gets in the clock-drift
    // test, 1 % of the audible blocks.
    static std::size_t allowedDropouts(const Recorded& r, const std::vector<float>& speech,
                                       std::size_t fromSourceFrame) {
        const std::size_t allowed =
            r.machineStalled() ? gapsAllowedOnAStallingMachine(speech, fromSourceFrame) : 0;
        std::printf("%.1f %% of the CPU time stolen by the machine's host: %zu gaps allowed\n",
                    100.0 * r.stolenShare, allowed);
        return allowed;
    }

    std::unique_ptr<HostSession> session;
};

// End-to-end delay of each matched window: when its first sample reached the cable
// minus when phonesim sent it (a phone clock `ppm` fast sends sample n at n/(fs(1+ppm))).
std::vector<double> windowDelaysMs(const std::vector<WindowMatch>& windows, double recordingStartS,
                                   int ppm = 0) {
    std::vector<double> delays;
    for (const WindowMatch& w : windows) {
        const double heardS =
            recordingStartS +
            static_cast<double>(static_cast<long>(w.sourceStart) + w.lagFrames) / kSampleRateHz;
        const double sentS =
            static_cast<double>(w.sourceStart) / kSampleRateHz / (1.0 + ppm * 1e-6);
        delays.push_back((heardS - sentS) * 1000.0);
    }
    return delays;
}

void reportDelays(const char* what, const std::vector<double>& delaysMs) {
    const double median = quantile(delaysMs, 0.5);
    const double p95 = quantile(delaysMs, 0.95);
    std::printf("end-to-end delay, %s: median %.1f ms, p95 %.1f ms over %zu windows\n", what,
                median, p95, delaysMs.size());
    ::testing::Test::RecordProperty(std::string(what) + " median ms", std::to_string(median));
    ::testing::Test::RecordProperty(std::string(what) + " p95 ms", std::to_string(p95));
}

TEST_F(HostEndToEnd, DiscoveryAnswersBothQuestionsWithTheBoundPort) {
    startHost();
    const auto found = session->phonesim({"discover", "--timeout-ms", "2000"}, 10s);
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    // phonesim accepts only an exact 17-byte reply and the 207-byte DNS answer.
    EXPECT_NE(found.out.find("discover reply port=45876 name=Vellantro from=127.0.0.1"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("discover dns port=45876 bytes=207 from=127.0.0.1"), std::string::npos)
        << found.out;
}

TEST_F(HostEndToEnd, NewPhoneIsAdmittedThroughTheStudioQuestionAndRememberedNextRun) {
    startHost();
    const std::string first = admitNewPhone();
    EXPECT_NE(first.find("result accepted"), std::string::npos) << first;
    EXPECT_TRUE(std::regex_search(first, std::regex("state sequence=\\d+ muted=0 effects=1")))
        << first;
    const std::string trust = session->readDataFile("trust/devices.txt");
    EXPECT_EQ(trust.rfind("VELLANTRO_TRUST_V1\n", 0), 0u) << trust;
    EXPECT_TRUE(std::regex_search(trust, std::regex(std::string("\nallow ") + kIdentity))) << trust;

    // A restarted host knows the phone: no question this time.
    ASSERT_EQ(session->requestShutdown().exitCode, 0);
    ASSERT_EQ(session->host().waitFor(5s), 0);
    startHost();
    const auto again =
        session->phonesim({"hello", "--identity", kIdentity, "--wait-ms", "5000"}, 10s);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("pending_user_decision"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("result accepted"), std::string::npos) << again.out;
}

TEST_F(HostEndToEnd, ShutdownRequestStopsTheHostWithExitZero) {
    startHost();
    const auto stopped = session->requestShutdown();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    EXPECT_EQ(session->host().waitFor(5s), 0);
    EXPECT_NE(session->logText().find("host stopping"), std::string::npos) << session->logText();
}

TEST_F(HostEndToEnd, SpeechReachesTheCableIntactAndWithoutGaps) {
    trustPhone();
    session->writeDataFile("config/studio.settings", neutralStudioSettings(0.0));
    const std::filesystem::path wav = session->scratch() / "speech.wav";
    const std::vector<float> speech = makeSpeech(wav, 6.0);
    ASSERT_FALSE(speech.empty());
    startHost();

    const Recorded r = streamAndRecord(wav, 6.0);
    const std::vector<WindowMatch> windows = matchWindows(speech, r.samples, r.matching(true));
    ASSERT_GE(windows.size(), 6u) << "the speech was not found in the cable";
    const double correlation = combinedCorrelation(windows);
    std::printf("speech against the cable: correlation %.3f over %zu windows\n", correlation,
                windows.size());
    EXPECT_GT(correlation, 0.9) << describeWindows(windows);
    EXPECT_LE(countDropouts(speech, r.samples, windows, kSampleRateHz),
              allowedDropouts(r, speech, kSampleRateHz))
        << describeWindows(windows);
    const std::vector<double> delays = windowDelaysMs(windows, r.recordingStartS);
    reportDelays("shifter off", delays);
    // Buffering (30 ms), a device period (10 ms), the limiter (5 ms), the server's own
    // buffer: well under a fifth of a second, and never negative.
    EXPECT_GT(quantile(delays, 0.0), 0.0);
    EXPECT_LT(quantile(delays, 0.95), 200.0);
    if (HasFailure()) {
        session->keepSignals(speech, r.samples);
    }
}

TEST_F(HostEndToEnd, PitchShiftedSpeechFollowsTheSpeechEnvelopeLater) {
    if (!kHostKeepsRealTime) {
        GTEST_SKIP() << kNotRealTime;
    }
    trustPhone();
    session->writeDataFile("config/studio.settings", neutralStudioSettings(4.0));
    const std::filesystem::path wav = session->scratch() / "speech.wav";
    const std::vector<float> speech = makeSpeech(wav, 6.0);
    ASSERT_FALSE(speech.empty());
    startHost();

    const Recorded r = streamAndRecord(wav, 6.0);
    const std::vector<WindowMatch> windows = matchWindows(speech, r.samples, r.matching(false));
    ASSERT_GE(windows.size(), 6u) << "the shifted speech was not found in the cable";
    // Pitch moved by four semitones, so the waveform differs but the words keep their
    // place: the envelopes follow the source.
    std::vector<double> envelopeMatches;
    for (const WindowMatch& w : windows) {
        envelopeMatches.push_back(w.envelopeCorrelation);
    }
    EXPECT_GT(quantile(envelopeMatches, 0.5), 0.7);
    EXPECT_LE(countDropouts(speech, r.samples, windows, kSampleRateHz),
              allowedDropouts(r, speech, kSampleRateHz))
        << describeWindows(windows);
    const std::vector<double> delays = windowDelaysMs(windows, r.recordingStartS);
    reportDelays("shifter on", delays);
    // The engaged shifter adds its 80 ms to the plain path.
    EXPECT_GT(quantile(delays, 0.5), 80.0);
    EXPECT_LT(quantile(delays, 0.95), 300.0);
    if (HasFailure()) {
        session->keepSignals(speech, r.samples);
    }
}

// A phone clock 0.5 % fast or slow for a minute. Without drift correction the delay
// would move by 5 ms every second, up to the buffer's limit or down to empty buffers and
// gaps; with it, the delay holds after convergence: the first and last twenty seconds
// agree and each window stays within a few milliseconds of the windows around it. The
// host's underrun counters are shown only in the studio, so continuity is measured on
// the cable signal itself. On a loaded virtual machine its host now and then stops a CPU
// (see StolenTime) and the cable stream stalls (also with no drift at all): a short gap,
// then a higher delay, which the raised target may hold for the rest of the minute. Such
// stalls are tolerated up to 1 % of the audible 10 ms blocks; the figures are printed for
// every run.
class ClockDrift : public HostEndToEnd, public ::testing::WithParamInterface<int> {};

// The largest rise of the delay from one window to a window `span` places later.
double largestRise(const std::vector<double>& delays, std::size_t span) {
    double rise = 0.0;
    for (std::size_t i = 0; i + span < delays.size(); ++i) {
        rise = std::max(rise, delays[i + span] - delays[i]);
    }
    return rise;
}

// How far each delay lies from the median of the delays within `half` places of it.
std::vector<double> deviationsFromNeighbours(const std::vector<double>& delays, std::size_t half) {
    std::vector<double> deviations;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        const std::size_t from = i > half ? i - half : 0;
        const std::size_t to = std::min(delays.size(), i + half + 1);
        const double around = quantile({delays.begin() + from, delays.begin() + to}, 0.5);
        deviations.push_back(std::fabs(delays[i] - around));
    }
    return deviations;
}

TEST_P(ClockDrift, CableStaysContinuousAndDelayHoldsForAMinute) {
    if (!kHostKeepsRealTime) {
        GTEST_SKIP() << kNotRealTime;
    }
    const int ppm = GetParam();
    constexpr double kDurationS = 60.0;
    trustPhone();
    session->writeDataFile("config/studio.settings", neutralStudioSettings(0.0));
    const std::filesystem::path wav = session->scratch() / "speech.wav";
    const std::vector<float> speech = makeSpeech(wav, kDurationS);
    ASSERT_FALSE(speech.empty());
    startHost();

    const Recorded r = streamAndRecord(wav, kDurationS, ppm);
    const std::vector<WindowMatch> windows = matchWindows(speech, r.samples, r.matching(false));
    ASSERT_GE(windows.size(), 60u) << "the speech was not followed through the minute";
    constexpr std::size_t kConvergedFrame = 10 * kSampleRateHz;
    const std::size_t dropouts = countDropouts(speech, r.samples, windows, kConvergedFrame);
    const std::size_t allowedDropouts = gapsAllowedOnAStallingMachine(speech, kConvergedFrame);

    std::vector<WindowMatch> converged;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(converged),
                 [](const WindowMatch& w) { return w.sourceStart >= kConvergedFrame; });
    const std::vector<double> delays = windowDelaysMs(converged, r.recordingStartS, ppm);
    ASSERT_GE(delays.size(), 60u);
    // The buffer's target follows how late datagrams arrive: a late burst on a loaded
    // machine raises it at once, and it comes down only slowly. Such a step is the
    // buffer doing its job, so steadiness is judged against the five seconds
    // either side of each (half-second) window, where a drift loop that hunts or lets
    // the delay wander shows.
    const std::vector<double> deviations = deviationsFromNeighbours(delays, 10);
    const std::size_t twentySeconds = 40;
    const double early = quantile({delays.begin(), delays.begin() + twentySeconds}, 0.5);
    const double late = quantile({delays.end() - twentySeconds, delays.end()}, 0.5);
    // A stall of the machine lifts the delay within a second and the raised target may
    // keep it up for the rest of the minute, so where the machine stalled the first and
    // last twenty seconds may also differ by that lift. A clock left uncorrected moves
    // the delay by 5 ms a second, which a lift within one second does not excuse.
    const double lift = r.machineStalled() ? largestRise(delays, 2) : 0.0;
    std::printf(
        "clock %+d ppm: delay median %.1f ms, median deviation from the 10 s around %.1f ms, "
        "range %.1f .. %.1f ms, first/last 20 s %.1f/%.1f ms, gaps %zu (%zu allowed), %.1f %% "
        "of the CPU time stolen, a stall's lift of %.1f ms allowed\n",
        ppm, quantile(delays, 0.5), quantile(deviations, 0.5), quantile(delays, 0.0),
        quantile(delays, 1.0), early, late, dropouts, allowedDropouts, 100.0 * r.stolenShare, lift);
    EXPECT_LT(late - early, 20.0 + lift);
    EXPECT_GT(late - early, -20.0);
    EXPECT_LT(quantile(deviations, 0.5), 8.0);
    EXPECT_LE(dropouts, allowedDropouts);
    if (HasFailure()) {
        std::string trace = "delay per window, ms:";
        for (const double d : delays) {
            trace += " " + std::to_string(static_cast<int>(std::lround(d)));
        }
        std::printf("%s\n", trace.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(HalfPercent, ClockDrift, ::testing::Values(5000, -5000),
                         [](const auto& info) { return info.param > 0 ? "Fast" : "Slow"; });

TEST_F(HostEndToEnd, PhoneMutesHotkeyUnmutesFavouritePlaysItsPad) {
    trustPhone();
    // Ctrl+F1 toggles mute (action 1).
    session->writeDataFile("config/hotkeys.txt", "vellantro-hotkeys 1\nbind 1 0070 0001\n");
    const std::filesystem::path tone = session->scratch() / "tone.wav";
    ASSERT_EQ(std::system(
                  ("sox -n -r 48000 -c 1 -b 16 '" + tone.string() + "' synth 1.5 sine 1000 vol 0.5")
                      .c_str()),
              0);
    session->writeDataFile("config/studio.settings", neutralStudioSettings(0.0, tone.string()));
    const std::filesystem::path wav = session->scratch() / "speech.wav";
    const std::vector<float> speech = makeSpeech(wav, 6.0);
    ASSERT_FALSE(speech.empty());
    startHost();
    CableRecorder recorder(kCableMonitor);
    ASSERT_TRUE(recorder.waitUntilRecording(5s));

    const auto muted = session->phonesim({"press", "1", "--identity", kIdentity}, 10s);
    EXPECT_EQ(muted.exitCode, 0) << muted.out << muted.err;
    EXPECT_TRUE(std::regex_search(muted.out, std::regex("ack sequence=1 muted=1"))) << muted.out;

    auto phone = session->startPhonesim(
        {"stream", "--identity", kIdentity, "--wav", wav.string(), "--hold-ms", "500"});
    const auto sending = waitForOutput(*phone, "result accepted", 10s);
    ASSERT_TRUE(sending) << phone->stdoutSoFar();
    // The first state follows the accepted reply as a frame of its own: wait for it.
    EXPECT_TRUE(waitForOutput(*phone, " muted=", 5s)) << phone->stdoutSoFar();
    EXPECT_TRUE(std::regex_search(phone->stdoutSoFar(), std::regex("state sequence=\\d+ muted=1")))
        << phone->stdoutSoFar();
    std::this_thread::sleep_for(2500ms);
    const Clock::time_point pressed = Clock::now();
    EXPECT_EQ(session->xdotool({"key", "ctrl+F1"}), 0);
    EXPECT_TRUE(waitForOutput(*phone, "muted=0", 3s)) << phone->stdoutSoFar();
    EXPECT_EQ(phone->waitFor(15s), 0) << phone->stdoutSoFar();

    const auto favourite = session->phonesim({"press", "3", "--identity", kIdentity}, 10s);
    EXPECT_EQ(favourite.exitCode, 0) << favourite.out << favourite.err;
    const Clock::time_point played = Clock::now();
    std::this_thread::sleep_for(1200ms);
    recorder.stop();

    const std::vector<float> cable = recorder.samples();
    auto indexAt = [&](Clock::time_point t) {
        const double s = seconds(t - recorder.firstSampleTime());
        return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0.0, s) * kSampleRateHz),
                                       0, cable.size());
    };
    // Muted: from the first datagram to the key press the cable carries nothing.
    const std::size_t mutedFrom = indexAt(*sending);
    const std::size_t mutedTo = indexAt(pressed);
    ASSERT_GT(mutedTo, mutedFrom + kSampleRateHz);
    EXPECT_LT(rms(cable.data() + mutedFrom, mutedTo - mutedFrom), 1e-4);
    // Unmuted: speech from shortly after the key press.
    const std::size_t speechFrom = indexAt(pressed + 300ms);
    const std::size_t speechTo = indexAt(pressed + 2500ms);
    ASSERT_GT(speechTo, speechFrom);
    EXPECT_GT(rms(cable.data() + speechFrom, speechTo - speechFrom), 0.01);
    // The favourite: the pad's 1 kHz tone, alone on the cable once the speech ended.
    const std::size_t toneFrom = indexAt(played + 100ms);
    const std::size_t toneTo = indexAt(played + 1100ms);
    ASSERT_GT(toneTo, toneFrom);
    const std::vector<float> toneSection(cable.begin() + toneFrom, cable.begin() + toneTo);
    EXPECT_GT(testing::steadyToneAmplitude(toneSection, 1000.0), 0.3);
}

}  // namespace
}  // namespace vellantro::e2e
