// PulseAudio render and capture streams against a private server: tones through the
// cable and the virtual microphone, open/start rules, and a vanishing cable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "core/logger.h"
#include "device/audio_streams.h"
#include "device/linux/pulse_capture.h"
#include "device/linux/pulse_render.h"
#include "support/pulse_server.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace vellantro::device {
namespace {

using testing::PulseClientProcess;
using testing::PulseServer;
using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr float kToneLevel = 0.5f;

// The tone's typical amplitude in the loudest half second of a recording, in steps of
// 100 ms. Typical, not one sum over the half second: a capture read on a loaded machine
// may drop or pad a few samples, and the tone's phase jumps there.
double loudestToneAmplitude(const std::vector<float>& heard) {
    double best = 0.0;
    // At 48 kHz a window is 24000 samples and a step 4800. A recording of 48000 samples gives six
    // windows, starting at 0 up to 24000. One shorter than 24000 gives none, so the result stays
    // 0.0 and the caller's check fails.
    for (std::size_t start = 0; start + 24000 <= heard.size(); start += 4800) {
        best = std::max(best, testing::steadyToneAmplitude(
                                  {heard.begin() + static_cast<std::ptrdiff_t>(start),
                                   heard.begin() + static_cast<std::ptrdiff_t>(start + 24000)},
                                  kToneHz));
    }
    return best;
}

// A 1 kHz tone source that also records what the stream asked of it.
struct Tone {
    // Matches the stream's plain function callback, with the Tone passed as the user pointer. It
    // runs while the test thread reads the counters, hence the atomics; phase is touched only
    // here, and shortBy is set before the stream exists.
    static std::uint64_t fill(void* user, std::span<float> out) {
        auto* self = static_cast<Tone*>(user);
        for (float& s : out) {
            s = kToneLevel * static_cast<float>(std::sin(self->phase));
            // 1000 / 48000 of a turn per sample, so one cycle takes 48 samples. The phase carries
            // over between calls, which keeps the tone free of jumps at period borders.
            self->phase += 2.0 * std::numbers::pi * kToneHz / 48000.0;
        }
        if (out.size() != kStreamPeriodFrames) {
            self->oddPeriods.fetch_add(1);
        }
        // Flush-to-zero is a setting of each thread, so it has to be queried here, on the thread
        // that runs the fill.
        if (!flushToZeroActive()) {
            self->withoutFtz.fetch_add(1);
        }
        self->calls.fetch_add(1);
        // The whole buffer holds tone, but the return value says how many samples count. With
        // shortBy 380 and 480 samples it returns 100. The comparison keeps the unsigned
        // subtraction from wrapping when shortBy is larger than the buffer.
        return self->shortBy > out.size() ? 0 : out.size() - self->shortBy;
    }
    double phase = 0.0;
    std::uint64_t shortBy = 0;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> oddPeriods{0};
    std::atomic<std::uint64_t> withoutFtz{0};
};

class PulseStreamsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = new PulseServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    std::string path(const char* name) { return (dir.path() / name).string(); }

    // Starts a recorder and waits until it delivers: an idle null sink is held back.
    std::unique_ptr<PulseClientProcess> recordWhenFlowing(const std::string& source,
                                                          const std::string& file) {
        auto recorder = PulseClientProcess::record(source, file);
        // Waits at most about 3 seconds for more than 4800 bytes, which is 1200 floats. On a
        // timeout the recorder is returned all the same, so a non-null result does not prove that
        // data flows.
        for (int i = 0; i < 300 && recorder; ++i) {
            std::error_code ec;
            // On an error file_size returns the largest possible value, which would pass the size
            // test, so the error code must be checked too.
            if (std::filesystem::file_size(file, ec) > 4800 && !ec) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return recorder;
    }

    static PulseServer* server;
    testing::TempDir dir;
};
PulseServer* PulseStreamsTest::server = nullptr;

TEST_F(PulseStreamsTest, RenderPlaysToneIntoTheCableInStrictPeriods) {
    const std::string file = path("cable.raw");
    auto recorder = recordWhenFlowing("vellantro_cable.monitor", file);
    ASSERT_TRUE(recorder);
    Tone tone;
    PulseRender render(&Tone::fill, &tone, kStreamPeriodFrames);
    ASSERT_TRUE(render.open(u"vellantro_cable"));
    ASSERT_TRUE(render.start());
    std::this_thread::sleep_for(1500ms);
    // Read while the stream is still playing, before stop.
    const std::optional<std::uint64_t> latency = render.latencyUs();
    render.stop();
    // The count is taken once stop has returned and compared 100 ms later. Owners rely on this:
    // after stop, the fill must no longer touch its user data.
    const std::uint64_t callsAtStop = tone.calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tone.calls.load(), callsAtStop) << "no fill after stop returned";
    render.close();
    recorder->stop();

    // A period of 480 frames lasts 10 ms, so 1.5 seconds makes about 150 calls; 100 leaves room
    // for a slow start.
    EXPECT_GT(callsAtStop, 100u);
    EXPECT_EQ(tone.oddPeriods.load(), 0u);
    EXPECT_EQ(tone.withoutFtz.load(), 0u);
    ASSERT_TRUE(latency);
    ::testing::Test::RecordProperty("render_latency_us", static_cast<int>(*latency));
    std::printf("PulseRender reported latency: %.1f ms\n", static_cast<double>(*latency) / 1000);

    const std::vector<float> heard = testing::readFloatFile(file);
    ASSERT_GT(heard.size(), 48000u);
    EXPECT_NEAR(loudestToneAmplitude(heard), kToneLevel, 0.05);
}

TEST_F(PulseStreamsTest, RenderOpenAndStartRules) {
    Tone tone;
    PulseRender render(&Tone::fill, &tone, kStreamPeriodFrames);
    EXPECT_FALSE(render.start()) << "closed";
    // A failed open must leave the stream closed and usable, as the successful open further down
    // shows.
    EXPECT_FALSE(render.open(u"VELLANTRO_CABLE")) << "names match exactly";
    EXPECT_FALSE(render.open(u"no_such_sink"));
    EXPECT_FALSE(render.isOpen());
    ASSERT_TRUE(render.open(u"vellantro_cable"));
    EXPECT_FALSE(render.open(u"vellantro_speakers")) << "already open";
    EXPECT_TRUE(render.isOpen());
    ASSERT_TRUE(render.start());
    // Starting a running stream is not an error and changes nothing.
    EXPECT_TRUE(render.start());
    EXPECT_TRUE(render.isStarted());
    render.stop();
    EXPECT_FALSE(render.isStarted());
    // Stop keeps the device open, so start works again without another open; close both stops the
    // stream and gives up the device.
    ASSERT_TRUE(render.start()) << "restart after stop";
    render.close();
    EXPECT_FALSE(render.isOpen());
    EXPECT_FALSE(render.isStarted());
}

TEST_F(PulseStreamsTest, EachFailingCallLeavesOneLogLineWithTheCallAndTheDevice) {
    // Set up before the logger is constructed, so that the logger already sees the temporary
    // folder.
    testing::ScopedDataHome home{dir.path()};
    core::Logger log;
    Tone tone;
    PulseRender render(&Tone::fill, &tone, kStreamPeriodFrames, &log);
    EXPECT_FALSE(render.open(u"no_such_sink"));
    PulseCapture capture("no_such_source", &log);
    // An unknown source is reported by start, not by the constructor.
    EXPECT_FALSE(capture.start());

    const std::string text = testing::readFile(log.path());
    EXPECT_NE(text.find("pulse: pa_context_get_sink_info_by_name failed for no_such_sink: "
                        "no such sink\n"),
              std::string::npos)
        << text;
    // Matched only up to the colon, so the reason that follows may vary, unlike the sink's line
    // above.
    EXPECT_NE(text.find("pulse: pa_stream_connect_record failed for no_such_source: "),
              std::string::npos)
        << text;
    // Two failing calls, two line ends: neither stream may log a second line for the same failure.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(PulseStreamsTest, ShortFillIsPaddedWithSilence) {
    const std::string file = path("short.raw");
    auto recorder = recordWhenFlowing("vellantro_cable.monitor", file);
    ASSERT_TRUE(recorder);
    Tone tone;
    tone.shortBy = 480 - 100;  // only the first 100 of every period are kept
    PulseRender render(&Tone::fill, &tone, kStreamPeriodFrames);
    ASSERT_TRUE(render.open(u"vellantro_cable"));
    ASSERT_TRUE(render.start());
    std::this_thread::sleep_for(800ms);
    render.close();
    recorder->stop();
    const std::vector<float> heard = testing::readFloatFile(file);
    // Within any period the signal occupies 100 samples and 380 are silent.
    std::size_t loud = 0;
    // The threshold separates tone from padding. The few tone samples at a zero crossing count as
    // silent, which lowers the share only slightly.
    for (float s : heard) {
        loud += std::fabs(s) > 1e-6f ? 1 : 0;
    }
    // Without this floor a silent recording would pass the share check below, and an empty one
    // would divide by zero.
    ASSERT_GT(loud, 1000u);
    const double share = static_cast<double>(loud) / static_cast<double>(heard.size());
    // 100 of 480 samples is a share of about 0.21, just under the limit. Padding with leftover
    // tone instead of zeros would push it far above.
    EXPECT_LT(share, 0.25) << "380 of 480 samples per period are zero";
}

TEST_F(PulseStreamsTest, VanishedCableStopsTheStreamInsteadOfMovingIt) {
    // A second cable, so that unloading it leaves the shared one in place for the other tests.
    const int module = server->loadModule(
        "module-null-sink sink_name=vellantro_cable2 format=float32le channels=1 rate=48000 "
        "sink_properties=device.description=CableTwo");
    ASSERT_GE(module, 0);
    const std::string file = path("speakers.raw");
    // Records the speakers because they are the default output, where a stream that loses its sink
    // could end up.
    auto recorder = recordWhenFlowing("vellantro_speakers.monitor", file);
    ASSERT_TRUE(recorder);
    Tone tone;
    PulseRender render(&Tone::fill, &tone, kStreamPeriodFrames);
    ASSERT_TRUE(render.open(u"vellantro_cable2"));
    ASSERT_TRUE(render.start());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(server->unloadModule(module));
    // The loss is reported asynchronously, so failed is polled for up to about 2 seconds.
    for (int i = 0; i < 200 && !render.failed(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(render.failed());
    // Gives a stream that was moved after all the time to show up in the list and in the
    // recording.
    std::this_thread::sleep_for(500ms);
    std::string inputs;
    server->pactl("list short sink-inputs", &inputs);
    // Playing clients appear among the sink inputs with the native protocol as their driver. The
    // recorder is a source output, so it does not show up here.
    EXPECT_EQ(inputs.find("protocol-native"), std::string::npos) << inputs;
    render.close();
    recorder->stop();
    const std::vector<float> heard = testing::readFloatFile(file);
    EXPECT_LT(testing::toneAmplitude(heard, kToneHz), 0.01) << "the voice reached the speakers";
}

TEST_F(PulseStreamsTest, CaptureRecordsTheVirtualMicrophone) {
    PulseCapture never;
    // Filled with 3.0 so that the zeros checked below must have been written by read and cannot be
    // left over.
    std::vector<float> out(480, 3.0f);
    EXPECT_EQ(never.read(out), 480u);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f)) << "never started: zeros";

    PulseCapture capture(PulseServer::kVirtualMic);
    ASSERT_TRUE(capture.start());
    EXPECT_TRUE(capture.start());
    EXPECT_TRUE(capture.isRunning());
    // Three seconds of tone, longer than the nominal 2.5 seconds of the read loop below.
    std::vector<float> toneFile(48000 * 3);
    for (std::size_t i = 0; i < toneFile.size(); ++i) {
        toneFile[i] = kToneLevel * static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz *
                                                               static_cast<double>(i) / 48000.0));
    }
    const std::string file = path("tone.raw");
    testing::writeFloatFile(file, toneFile);
    // Played into the feed sink, whose sound comes out of the virtual microphone that the capture
    // has open.
    auto player = PulseClientProcess::play(PulseServer::kMicFeedSink, file);
    ASSERT_TRUE(player);
    std::vector<float> heard;
    // Each round waits 10 ms and takes 480 samples, which is real time at 48 kHz. Sleeps run
    // slightly long, so reads can drift against the server; the 120000 samples collected leave
    // many half-second windows to pick the loudest from.
    for (int i = 0; i < 250; ++i) {
        std::this_thread::sleep_for(10ms);
        capture.read(out);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    player->stop();
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_NEAR(loudestToneAmplitude(heard), kToneLevel, 0.05);
    EXPECT_FALSE(PulseCapture("no_such_source").start());
}

}  // namespace
}  // namespace vellantro::device
