// The phone page in a real browser: headless Chromium with a fake microphone fed from a
// sound file opens the pairing link and streams the file into the ring. Skipped where Chromium is
// not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "net/audio_ring.h"
#include "net/transport.h"
#include "support/child_process.h"
#include "support/fixed_pairing_policy.h"
#include "support/headless_chromium.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "web/web_server.h"

namespace vellantro::web {
namespace {

using namespace std::chrono_literals;

// Checks the whole audio path by content and not only by counters. A generated sweep is written as
// a WAV file, Chromium plays it as its microphone, and the page sends it through the web server
// and transport into the ring. The test then reads samples back and searches the sweep for them.
// Transport must be started before the server that uses it, and they are stopped in the opposite
// order.
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr int kRate = 48000;

// A 2 s sweep from 300 Hz to 3 kHz at -6 dBFS, 16-bit mono: every stretch of it is
// unlike every other, so a match tells where in the file the browser was.
std::vector<float> sweep() {
    std::vector<float> samples(2 * kRate);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Adding up the phase sample by sample keeps the wave free of jumps while the pitch
        // climbs: 300 Hz at t = 0, 1650 Hz at 1 s, 3000 Hz at 2 s.
        phase += 2.0 * M_PI * (300.0 + 1350.0 * t) / kRate;
        samples[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    return samples;
}

void writeWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    // Writes the lowest `bytes` bytes of v, low byte first, as WAV requires whatever the machine's
    // own byte order.
    const auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.put(static_cast<char>(v >> (8 * i)));
        }
    };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    out << "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. For the sweep, data is 96000 * 2 = 192000, so 192036 is
    // written.
    le(36 + data, 4);
    out << "WAVEfmt ";
    le(16, 4);
    // Format 1 is plain PCM; the next 1 is the channel count.
    le(1, 2);
    le(1, 2);
    le(kRate, 4);
    le(kRate * 2, 4);
    le(2, 2);
    le(16, 2);
    out << "data";
    le(data, 4);
    for (float s : samples) {
        // Samples must lie within -1 to 1, or the cast to 16 bits would not keep their value.
        le(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767.0f))), 2);
    }
}

// The best normalised correlation of `part` against the looping `source` at any lag.
double bestCorrelation(const std::vector<float>& part, const std::vector<float>& source) {
    double partEnergy = 0.0;
    for (float p : part) {
        partEnergy += static_cast<double>(p) * p;
    }
    double best = 0.0;
    // Tries every start sample, since the browser may be anywhere in the file. With 96000 lags and
    // 4800 samples this is about 460 million steps, so keep `part` short.
    for (std::size_t lag = 0; lag < source.size(); ++lag) {
        double dot = 0.0;
        double energy = 0.0;
        for (std::size_t i = 0; i < part.size(); ++i) {
            // Wraps at the end, so a part recorded across the file's restart still matches.
            const float s = source[(lag + i) % source.size()];
            dot += static_cast<double>(part[i]) * s;
            energy += static_cast<double>(s) * s;
        }
        // Silence on either side would divide by zero; skipping it leaves the result at 0, which
        // fails the caller's check.
        if (energy > 0.0 && partEnergy > 0.0) {
            // Dividing by both energies makes the score independent of volume: 1 is the same shape
            // at any gain.
            best = std::max(best, dot / std::sqrt(energy * partEnergy));
        }
    }
    return best;
}

using vellantro::testing::waitUntil;

TEST(BrowserPhoneChromiumTest, PageStreamsTheMicrophoneIntoTheRing) {
    const std::optional<std::filesystem::path> chromium = testing::findChromium();
    if (!chromium) {
        GTEST_SKIP() << "chromium is not installed";
    }
    testing::TempDir temp;
    testing::ScopedDataHome dataHome(temp.path());
    core::Logger logger;
    vellantro::testing::FixedPairingPolicy policy{true};
    net::AudioRing ring(net::AudioRing::kHostCapacityFrames);
    net::Transport transport(ring, policy, nullptr);
    net::TransportConfig config;
    config.bindAddress = kLoopback;
    // Port 0 lets the system pick a free port, so parallel runs do not collide.
    config.controlPort = 0;
    config.audioPort = 0;
    ASSERT_EQ(transport.start(config), net::TransportStart::Started);
    HostCertificate certificate;
    ASSERT_NE(loadOrCreateHostCertificate(temp.path() / "web", "testhost", {kLoopback}, false,
                                          certificate),
              CertificateLoad::Failed);
    BrowserPairing pairing(temp.path() / "trust" / "browsers");
    WebServer server(transport, pairing, certificate, logger);
    ASSERT_EQ(server.start(kLoopback, 0), WebStart::Started);

    const std::vector<float> source = sweep();
    const auto wav = temp.path() / "sweep.wav";
    writeWav(wav, source);
    const auto profile = temp.path() / "profile";
    const auto browse = [&](const std::string& url) {
        std::vector<std::string> args = testing::headlessChromiumArgs(profile, wav);
        args.push_back(url);
        return std::make_unique<testing::BackgroundProcess>(*chromium, args);
    };

    const net::BrowserPairingCode code = server.pairingCode();
    ASSERT_EQ(code.link.rfind("https://127.0.0.1:", 0), 0u);
    auto browser = browse(code.link);
    // The long limit covers the browser's start as well as the streaming; the counters tell a
    // refused page from one that never connected.
    ASSERT_TRUE(waitUntil([&] { return server.counters().framesAccepted >= 200; }, 60s))
        << "admissions " << server.counters().admissions << ", refusals "
        << server.counters().refusals;

    // What arrived is the file, at any point of its loop.
    std::vector<std::int16_t> raw(kRate);
    ASSERT_TRUE(waitUntil([&] { return ring.readable() >= raw.size(); }, 10s));
    ring.read(raw.data(), raw.size());
    std::vector<float> part(4800);
    // Takes the last 0.1 s of the second just read, raw[43200] to raw[47999], scaled back to -1 to
    // 1.
    for (std::size_t i = 0; i < part.size(); ++i) {
        part[i] = static_cast<float>(raw[raw.size() - part.size() + i]) / 32768.0f;
    }
    EXPECT_GT(bestCorrelation(part, source), 0.9);

    // A single admission and a single stored browser show that the stream did not depend on
    // pairing again.
    EXPECT_EQ(server.counters().admissions, 1u);
    EXPECT_EQ(pairing.knownBrowsers().size(), 1u);
    browser->kill();
    browser->waitFor(10s);
    server.stop();
    transport.stop();
}

}  // namespace
}  // namespace vellantro::web
