// The browser phone on the real host: the QR code is read off the studio's connection
// page from a screenshot, headless Chromium opens it with a fake microphone playing
// speech, and the speech is found on the cable; the page's own buttons and reload are
// driven through Chromium's DevTools port. Without a valid code or key the page asks for
// a scan and nothing reaches the host. A stand-in browser that sends the page's frames
// on a known schedule measures the delay from its socket to the cable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "cable_recorder.h"
#include "devtools_page.h"
#include "host_session.h"
#include "private_network.h"
#include "signal_match.h"
#include "stolen_time.h"
#include "support/headless_chromium.h"
#include "support/wait_until.h"
#include "web/web_test_client.h"

namespace vellantro::e2e {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

constexpr const char* kCableMonitor = "vellantro_cable.monitor";
constexpr const char* kNativeIdentity = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
constexpr int kSampleRateHz = 48000;
constexpr double kSpeechSeconds = 3.0;  // the fake microphone plays it in a loop
constexpr auto kBrowserTimeout = 60s;   // Chromium starts slowly on a loaded machine
constexpr const char* kStateText = "document.getElementById('state').textContent";
constexpr const char* kMicLit = "document.getElementById('mic').classList.contains('active')";
constexpr const char* kScanText = "Scan the code on your PC";
constexpr const char* kStreamingText = "Streaming";

class BrowserPhoneEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = missingPrerequisite(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        chromium = vellantro::testing::findChromium();
        if (!chromium || findProgram("zbarimg").empty() || findProgram("import").empty()) {
            GTEST_SKIP() << "chromium, zbarimg or import is not installed";
        }
        if (const std::string error = enterPrivateNetwork(); !error.empty()) {
            GTEST_SKIP() << "no network namespace: " << error;
        }
        session = std::make_unique<HostSession>();
        // A native phone that is already trusted, so that it meets the busy slot itself.
        session->writeDataFile("trust/devices.txt",
                               std::string("VELLANTRO_TRUST_V1\nallow ") + kNativeIdentity + "\n");
        wav = session->scratch() / "speech.wav";
        speech = makeSpeech(wav, kSpeechSeconds);
        ASSERT_FALSE(speech.empty());
        session->writeDataFile("config/studio.settings", neutralStudioSettings(0.0));
        ASSERT_TRUE(session->startHost()) << session->logText();
        ASSERT_TRUE(session->waitForLog("browser phone server on port", 10s)) << session->logText();
        const std::optional<std::string> scanned =
            session->scanStudioQrCode(session->scratch() / "studio.png");
        ASSERT_TRUE(scanned) << "no QR code on the connection page";
        link = *scanned;
        ASSERT_TRUE(
            std::regex_match(link, std::regex("https://127\\.0\\.0\\.1:\\d+/#t=[0-9a-f]{32}")))
            << link;
        page = link.substr(0, link.find('#'));
    }

    void TearDown() override {
        browsers.clear();
        if (session && session->hostRunning()) {
            const auto stopped = session->requestShutdown();
            EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
        }
    }

    // A browser of its own profile opening `url`, and its page attached.
    std::unique_ptr<DevToolsPage> openBrowser(const std::string& name, const std::string& url) {
        const auto profile = session->scratch() / ("profile-" + name);
        std::vector<std::string> args = vellantro::testing::headlessChromiumArgs(profile, wav);
        args.push_back("--remote-debugging-port=0");
        args.push_back(url);
        browsers.push_back(
            std::make_unique<vellantro::testing::BackgroundProcess>(*chromium, args));
        auto devtools = std::make_unique<DevToolsPage>();
        EXPECT_TRUE(devtools->attach(profile, kBrowserTimeout)) << "no DevTools page for " << name;
        return devtools;
    }

    static bool pageSays(DevToolsPage& devtools, const std::string& text) {
        return waitUntil([&] { return devtools.evaluateText(kStateText) == text; },
                         kBrowserTimeout);
    }

    std::size_t connections() const {
        const std::string log = session->logText();
        std::size_t count = 0;
        for (auto at = log.find("browser phone connected"); at != std::string::npos;
             at = log.find("browser phone connected", at + 1)) {
            ++count;
        }
        return count;
    }

    // Waits until the recorder holds `seconds` more of the cable, and returns that stretch.
    static std::vector<float> recordFor(CableRecorder& recorder, double seconds) {
        const std::size_t from = recorder.frameCount();
        const auto frames = static_cast<std::size_t>(seconds * kSampleRateHz);
        EXPECT_TRUE(
            waitUntil([&] { return recorder.frameCount() >= from + frames; },
                      std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 10000)));
        const std::vector<float> all = recorder.samples();
        const std::size_t end = std::min(all.size(), from + frames);
        return std::vector<float>(all.begin() + static_cast<long>(std::min(from, end)),
                                  all.begin() + static_cast<long>(end));
    }

    std::optional<std::filesystem::path> chromium;
    std::unique_ptr<HostSession> session;
    std::filesystem::path wav;
    std::vector<float> speech;
    std::string link;  // the scanned one-time link
    std::string page;  // the same without the token
    std::vector<std::unique_ptr<vellantro::testing::BackgroundProcess>> browsers;
};

TEST_F(BrowserPhoneEndToEnd, SpeechReachesTheCableTheMicButtonMutesAndAReloadReconnects) {
    CableRecorder recorder(kCableMonitor);
    ASSERT_TRUE(recorder.waitUntilRecording(5s));
    auto phone = openBrowser("phone", link);
    ASSERT_TRUE(pageSays(*phone, kStreamingText)) << session->logText();
    EXPECT_EQ(connections(), 1u);
    // VELLANTRO_SCREENSHOT_DIR keeps the code as the studio showed it and the phone page
    // as it streams (docs/browser-phone-*.png).
    if (const char* out = std::getenv("VELLANTRO_SCREENSHOT_DIR")) {
        std::filesystem::copy_file(session->scratch() / "studio.png",
                                   std::filesystem::path(out) / "browser-phone-code.png",
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(
            phone->screenshot(390, 400, std::filesystem::path(out) / "browser-phone-page.png"));
    }

    // Somewhere in this stretch the whole loop of speech lies, at some lag.
    const StolenTime stolen;
    const std::vector<float> heard = recordFor(recorder, 2 * kSpeechSeconds + 2.0);
    const double stolenShare = stolen.shareSinceMark();
    MatchOptions options;
    options.minLagFrames = 0;
    options.maxLagFrames = static_cast<long>((kSpeechSeconds + 1.5) * kSampleRateHz);
    const std::vector<WindowMatch> windows = matchWindows(speech, heard, options);
    ASSERT_GE(windows.size(), 5u) << "the speech was not found in the cable";
    const double correlation = combinedCorrelation(windows);
    std::printf(
        "browser speech against the cable: correlation %.3f over %zu windows, %.1f %% of the "
        "CPU time stolen\n",
        correlation, windows.size(), 100.0 * stolenShare);
    EXPECT_GT(correlation, 0.9) << describeWindows(windows);
    if (HasFailure()) {
        session->keepSignals(speech, heard);
    }

    // A native phone gets busy while the browser holds the slot.
    const auto native = session->phonesim(
        {"hello", "--identity", kNativeIdentity, "--label", "Native", "--wait-ms", "5000"}, 15s);
    EXPECT_NE(native.out.find("reply refused_session_busy"), std::string::npos) << native.out;

    // The page's microphone button mutes the voice; the lit button follows the host.
    ASSERT_TRUE(phone->evaluate("document.getElementById('mic').click(), true"));
    ASSERT_TRUE(waitUntil([&] { return phone->evaluate(kMicLit) == "false"; }, 10s));
    recordFor(recorder, 0.3);  // what was on its way when the state changed
    EXPECT_LT(rms(recordFor(recorder, 1.0).data(), kSampleRateHz), 1e-4);
    ASSERT_TRUE(phone->evaluate("document.getElementById('mic').click(), true"));
    ASSERT_TRUE(waitUntil([&] { return phone->evaluate(kMicLit) == "true"; }, 10s));

    // A reload comes back with the key the page kept, without a new code.
    ASSERT_TRUE(phone->evaluate("location.reload(), true"));
    ASSERT_TRUE(waitUntil([&] { return connections() == 2; }, kBrowserTimeout))
        << session->logText();
    ASSERT_TRUE(pageSays(*phone, kStreamingText));
    recordFor(recorder, 0.5);
    EXPECT_GT(rms(recordFor(recorder, 2.0).data(), 2 * kSampleRateHz), 0.01);
    EXPECT_EQ(session->readDataFile("trust/browsers").find('\n') + 1,
              session->readDataFile("trust/browsers").size())
        << "one browser is known";
}

TEST_F(BrowserPhoneEndToEnd, WithoutAValidCodeOrKeyThePageAsksForAScan) {
    // A browser that never scanned the code has neither code nor key.
    auto stranger = openBrowser("stranger", page);
    EXPECT_TRUE(pageSays(*stranger, kScanText));
    // One that holds a key the host does not know (as after Forget) is refused too.
    ASSERT_TRUE(stranger->evaluate("localStorage.setItem('vellantro.key', '" +
                                   std::string(64, 'a') + "'), location.reload(), true"));
    ASSERT_TRUE(session->waitForLog("browser phone refused: UnknownKey", kBrowserTimeout))
        << session->logText();
    EXPECT_TRUE(pageSays(*stranger, kScanText));

    // The code admits the first browser that opens it, once.
    auto first = openBrowser("first", link);
    ASSERT_TRUE(pageSays(*first, kStreamingText));
    auto second = openBrowser("second", link);
    EXPECT_TRUE(pageSays(*second, kScanText));
    // A code that is not the current one (an expired one is no longer) is refused alike.
    auto stale = openBrowser("stale", page + "#t=" + std::string(32, '0'));
    EXPECT_TRUE(pageSays(*stale, kScanText));
    EXPECT_EQ(connections(), 1u);
    const std::string log = session->logText();
    EXPECT_NE(log.find("browser phone refused: BadToken"), std::string::npos) << log;
}

// The page's 10 ms frame: 'V', version 1, two zero bytes, sequence and sample position
// (little-endian), 480 samples.
std::vector<std::uint8_t> pageFrame(std::uint32_t sequence, const std::vector<float>& source,
                                    std::size_t from) {
    std::vector<std::uint8_t> bytes(12 + 960, 0);
    bytes[0] = 'V';
    bytes[1] = 1;
    const auto position = static_cast<std::uint32_t>(from);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(position >> (8 * i));
    }
    for (std::size_t s = 0; s < 480; ++s) {
        const float v = from + s < source.size() ? source[from + s] : 0.0f;
        const auto sample = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        bytes[12 + 2 * s] = static_cast<std::uint8_t>(sample);
        bytes[13 + 2 * s] = static_cast<std::uint8_t>(sample >> 8);
    }
    return bytes;
}

TEST_F(BrowserPhoneEndToEnd, FramesFromABrowserSocketReachTheCableInTime) {
    const std::vector<float> longSpeech = makeSpeech(session->scratch() / "long.wav", 6.0);
    ASSERT_FALSE(longSpeech.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(link.substr(link.rfind(':') + 1)));
    vellantro::testing::WebTestClient browser(port);
    ASSERT_TRUE(browser.openSocket());
    ASSERT_TRUE(browser.sendText("token " + link.substr(link.find("#t=") + 3) + " Stand-in"));
    const std::optional<std::string> welcome = browser.readText();
    ASSERT_TRUE(welcome && welcome->starts_with("key ")) << welcome.value_or("(none)");

    CableRecorder recorder(kCableMonitor);
    ASSERT_TRUE(recorder.waitUntilRecording(5s));
    // Sent as the page sends them, one frame each 10 ms of the steady clock.
    const Clock::time_point start = Clock::now();
    HostSession::CpuMark cpuFrom;
    std::uint32_t sequence = 0;
    for (std::size_t from = 0; from < longSpeech.size(); from += 480, ++sequence) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(from * 1000000 / 48000));
        ASSERT_TRUE(browser.sendBinary(pageFrame(sequence, longSpeech, from)));
        if (from == kSampleRateHz) {  // the host's CPU from one second in
            cpuFrom = session->markHostCpu();
        }
    }
    const double cpuPercent =
        session->printHostCpuSince(cpuFrom, "host CPU while a browser streams");
    recordFor(recorder, 0.5);
    recorder.stop();
    RecordProperty("host CPU percent", std::to_string(cpuPercent));

    const std::vector<float> heard = recorder.samples();
    const double recordingStartS =
        std::chrono::duration<double>(recorder.firstSampleTime() - start).count();
    MatchOptions options;
    options.minLagFrames = static_cast<long>(-recordingStartS * kSampleRateHz);
    options.maxLagFrames = options.minLagFrames + kSampleRateHz;
    const std::vector<WindowMatch> windows = matchWindows(longSpeech, heard, options);
    ASSERT_GE(windows.size(), 6u) << "the speech was not found in the cable";
    EXPECT_GT(combinedCorrelation(windows), 0.9);
    std::vector<double> delaysMs;
    for (const WindowMatch& w : windows) {
        delaysMs.push_back((recordingStartS + static_cast<double>(w.lagFrames) / kSampleRateHz) *
                           1000.0);
    }
    const double median = quantile(delaysMs, 0.5);
    const double p95 = quantile(delaysMs, 0.95);
    std::printf("delay, browser socket to cable: median %.1f ms, p95 %.1f ms over %zu windows\n",
                median, p95, delaysMs.size());
    RecordProperty("browser delay median ms", std::to_string(median));
    RecordProperty("browser delay p95 ms", std::to_string(p95));
    // The native phone's path after the socket: well under a fifth of a second.
    EXPECT_GT(quantile(delaysMs, 0.0), 0.0);
    EXPECT_LT(p95, 200.0);
}

}  // namespace
}  // namespace vellantro::e2e
