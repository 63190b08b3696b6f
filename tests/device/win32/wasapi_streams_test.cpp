// WASAPI listing and streams on whatever endpoints the machine (or Wine over
// PulseAudio) shows: a tone rendered by endpoint id is captured back from the cable's
// monitor when that endpoint exists.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "device/audio_streams.h"
#include "device/cable_detection.h"
#include "device/win32/com_apartment.h"
#include "device/win32/wasapi_capture.h"
#include "device/win32/wasapi_endpoint_enumerator.h"
#include "device/win32/wasapi_render.h"
#include "device/win32/wasapi_stream_setup.h"

namespace vellantro::device {
namespace {

using namespace std::chrono_literals;

// Plays a 1 kHz sine through the render stream by endpoint id, records the matching monitor on a
// second client and measures how much of the tone came back. The render stream pulls the tone
// through a callback, while the recorder drains the capture client on the test's thread and lets a
// worker start and stop playback. The two sides meet only in atomics and in the recorded vector,
// which is examined after the worker has been joined. The other tests cover the endpoint list and
// the capture stream's start, stop and endpoint choice, and skip or relax their checks where the
// machine has no suitable device.
constexpr double kToneHz = 1000.0;

// The phase belongs to the thread that calls fill. The two counters are atomic because the test
// reads them from its own thread.
struct Tone {
    static std::uint64_t fill(void* user, std::span<float> out) {
        auto* self = static_cast<Tone*>(user);
        for (float& s : out) {
            s = 0.5f * static_cast<float>(std::sin(self->phase));
            // At 1000 Hz and 48000 samples a second one cycle takes 48 samples. The phase carries
            // over between calls, so the sine has no jump at period borders.
            self->phase += 2.0 * std::numbers::pi * kToneHz / 48000.0;
        }
        // A wrong period size or a missing flush-to-zero mode is only counted here, and the test
        // checks the count once the stream has stopped.
        if (out.size() != kStreamPeriodFrames || !flushToZeroActive()) {
            self->faults.fetch_add(1);
        }
        self->calls.fetch_add(1);
        return out.size();
    }
    double phase = 0.0;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> faults{0};
};

// The result points into the given list, so the list must outlive it and stay unchanged. With
// duplicate names the first match wins, and no match gives null.
const EndpointInfo* findByName(const std::vector<EndpointInfo>& list, EndpointFlow flow,
                               const std::string& name) {
    for (const EndpointInfo& e : list) {
        if (e.flow == flow && e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Correlates the samples with a cosine and a sine at the tone's frequency and joins both sums, so
// the result doesn't depend on where in its cycle the tone begins. The factor 2/N turns the sum
// into a peak amplitude: a 0.5 sine over 960 samples, 20 whole cycles, sums to 240 and gives 0.5.
// Empty input gives 0 instead of a division by zero.
double toneAmplitude(const std::vector<float>& x) {
    double re = 0.0, im = 0.0;
    const double w = 2.0 * std::numbers::pi * kToneHz / 48000.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * static_cast<double>(i));
        im += x[i] * std::sin(w * static_cast<double>(i));
    }
    return x.empty() ? 0.0 : 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

// Records one capture endpoint by id for `duration` (test-side recorder).
std::vector<float> recordEndpoint(const std::u16string& id, std::chrono::milliseconds duration,
                                  const std::function<void()>& whileRecording) {
    std::vector<float> heard;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The steps run in order and stop at the first failure. The callback then never runs, and the
    // caller gets an empty recording.
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.put()))) ||
        FAILED(findEndpointById(enumerator.get(), eCapture, id, endpoint.put())) ||
        // Half-second periods: a second of buffer, so a recorder thread that a busy
        // machine holds back loses nothing.
        FAILED(openSharedFloatClient(endpoint.get(), 24000, event, client.put())) ||
        FAILED(client->GetService(__uuidof(IAudioCaptureClient),
                                  reinterpret_cast<void**>(capture.put()))) ||
        FAILED(client->Start())) {
        CloseHandle(event);
        return heard;
    }
    // The player starts once the monitor delivers: an idle null sink holds new streams back.
    std::atomic<bool> flowing{false};
    std::atomic<bool> done{false};
    // Playback blocks for its whole length, so it runs on a worker while this thread keeps
    // emptying the capture buffer.
    std::thread worker([&] {
        while (!flowing) {
            std::this_thread::sleep_for(5ms);
        }
        whileRecording();
        done = true;
    });
    const auto giveUp = std::chrono::steady_clock::now() + duration;
    auto end = giveUp;
    // The loop ends at the given duration at the latest, unless playback finishes just before it;
    // then the 300 ms tail may reach a little beyond.
    while (std::chrono::steady_clock::now() < end) {
        // The result of the wait is ignored on purpose of polling: after 50 ms without a signal
        // the loop still looks for packets and checks its deadline.
        WaitForSingleObject(event, 50);
        UINT32 packet = 0;
        while (SUCCEEDED(capture->GetNextPacketSize(&packet)) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            // This leaves only the packet loop; the outer loop tries again after the next wait.
            if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
                break;
            }
            const float* f = reinterpret_cast<const float*>(data);
            for (UINT32 i = 0; i < frames; ++i) {
                // When the silent flag is set the buffer's contents mean nothing, so zeros are
                // stored in their place. The recording thus keeps its length. One float is read
                // per frame, which fits a mono stream.
                heard.push_back((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 ? 0.0f : f[i]);
            }
            capture->ReleaseBuffer(frames);
        }
        // More than 4800 samples, 100 ms at 48 kHz, count as a monitor that delivers.
        if (heard.size() > 4800) {
            flowing = true;
        }
        // The comparison with giveUp lets the deadline move only once. Without it each pass would
        // push the end another 300 ms away and the loop would not finish.
        if (done && end == giveUp) {
            end = std::chrono::steady_clock::now() + 300ms;
        }
    }
    // If the monitor delivered too little, the worker is still waiting for this flag and the join
    // would hang. Playback then runs after the recording has ended.
    flowing = true;
    worker.join();
    client->Stop();
    CloseHandle(event);
    return heard;
}

class WasapiStreamsTest : public ::testing::Test {
  protected:
    // A fixture member is built before the test body and destroyed after it, so the apartment
    // outlives the enumerators and streams held as locals.
    ComApartment apartment;
};

TEST_F(WasapiStreamsTest, EnumeratorListsActiveEndpointsWithOneDefaultPerFlow) {
    WasapiEndpointEnumerator enumerator;
    const std::vector<EndpointInfo> list = enumerator.listEndpoints();
    if (list.empty()) {
        GTEST_SKIP() << "no audio endpoints on this machine";
    }
    int renderDefaults = 0;
    bool seenCapture = false;
    for (const EndpointInfo& e : list) {
        EXPECT_TRUE(e.active);
        EXPECT_FALSE(e.id.empty());
        if (e.flow == EndpointFlow::Render) {
            // Once a capture endpoint has been seen, a later render endpoint breaks the order.
            EXPECT_FALSE(seenCapture) << "render endpoints are listed first";
            renderDefaults += e.isDefault ? 1 : 0;
        } else {
            seenCapture = true;
        }
    }
    // A list without a default render endpoint is accepted; two defaults are not.
    EXPECT_LE(renderDefaults, 1);
    // Candidates are only checked for consistency: Wine gives no container ids or parents.
    for (const CableCandidate& c : findCableCandidates(list)) {
        EXPECT_GE(c.renderCount, 1u);
        EXPECT_GE(c.captureCount, 1u);
    }
}

TEST_F(WasapiStreamsTest, RenderByIdPlaysToneIntoTheCable) {
    WasapiEndpointEnumerator enumerator;
    const std::vector<EndpointInfo> list = enumerator.listEndpoints();
    const EndpointInfo* cable = findByName(list, EndpointFlow::Render, "Virtual Audio Cable");
    if (cable == nullptr) {
        GTEST_SKIP() << "no endpoint named Virtual Audio Cable";
    }
    // Declared before the stream that holds its address, so it is destroyed after it.
    Tone tone;
    WasapiRender render(&Tone::fill, &tone, kStreamPeriodFrames);
    EXPECT_FALSE(render.start()) << "closed";
    std::u16string otherCase = cable->id;
    for (char16_t& c : otherCase) {
        // Upper and lower case letters lie 32 apart in ASCII. Digits, braces and dots stay, so an
        // id without letters comes out unchanged and the check below is skipped.
        c = (c >= u'a' && c <= u'z')   ? static_cast<char16_t>(c - 32)
            : (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32)
                                       : c;
    }
    if (otherCase != cable->id) {
        EXPECT_FALSE(render.open(otherCase)) << "ids match exactly";
    }
    // The refused start and the refused id must leave the stream closed, or this open would fail.
    ASSERT_TRUE(render.open(cable->id));
    EXPECT_FALSE(render.open(cable->id)) << "already open";

    const EndpointInfo* monitor =
        findByName(list, EndpointFlow::Capture, "Monitor of Virtual Audio Cable");
    auto play = [&] {
        ASSERT_TRUE(render.start());
        // Starting a running stream succeeds too. A failed assertion in this lambda leaves only
        // the lambda, so the checks after playback still run.
        EXPECT_TRUE(render.start());
        std::this_thread::sleep_for(1500ms);
        render.stop();
    };
    std::vector<float> heard;
    if (monitor != nullptr) {
        heard = recordEndpoint(monitor->id, 8000ms, play);
    } else {
        play();
    }
    const std::uint64_t calls = tone.calls.load();
    // 50 ms is five periods of 480 samples at 48 kHz, long enough for a stream that still ran to
    // call the tone again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(tone.calls.load(), calls) << "no fill after stop";
    render.close();
    // 1.5 s holds about 150 periods of 10 ms, so a third of them is enough.
    EXPECT_GT(calls, 50u);
    EXPECT_EQ(tone.faults.load(), 0u) << "periods of 480 with FTZ/DAZ set";
    if (monitor != nullptr) {
        // The tone at its level in 20 ms windows (20 cycles each). A busy machine may
        // starve the render thread now and then, and the cable gets a gap; that is not
        // what this test is about (the fill count above shows the stream kept running),
        // so a fifth of the 1.5 s tone at the right level will do, and no window may be
        // louder than the tone.
        constexpr std::size_t kWindow = 960;
        std::size_t atLevel = 0;
        double loudest = 0.0;
        for (std::size_t start = 0; start + kWindow <= heard.size(); start += kWindow) {
            const double a =
                toneAmplitude({heard.begin() + static_cast<std::ptrdiff_t>(start),
                               heard.begin() + static_cast<std::ptrdiff_t>(start + kWindow)});
            // Windows from 0.45 to 0.55 count. Those that only partly overlap the tone fall below
            // and are left out.
            atLevel += std::fabs(a - 0.5) <= 0.05 ? 1 : 0;
            loudest = std::max(loudest, a);
        }
        std::size_t zeros = 0;
        for (float v : heard) {
            zeros += v == 0.0f ? 1 : 0;
        }
        const std::string figures = std::to_string(atLevel) + " windows at the tone's level, " +
                                    std::to_string(zeros) + " zeros of " +
                                    std::to_string(heard.size()) + " samples";
        EXPECT_GE(atLevel, 15u) << figures;
        EXPECT_LE(loudest, 0.55) << figures;
    }
}

TEST_F(WasapiStreamsTest, CaptureReadsZerosWhenNeverStarted) {
    WasapiCapture capture;
    std::vector<float> out(480, 3.0f);
    EXPECT_EQ(capture.read(out), 480u);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));
    // Without a usable capture device start() may fail; the rest is then skipped, and the stream
    // must report that it isn't running either way.
    if (capture.start()) {
        EXPECT_TRUE(capture.isRunning());
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(capture.read(out), 480u);
        capture.stop();
    }
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(WasapiStreamsTest, CaptureRecordsTheEndpointItIsGiven) {
    WasapiEndpointEnumerator enumerator;
    const std::vector<EndpointInfo> microphones =
        microphoneCandidates(enumerator.listEndpoints(), nullptr);
    if (microphones.empty()) {
        GTEST_SKIP() << "no capture endpoints on this machine";
    }
    EXPECT_TRUE(microphones.front().isDefault ||
                std::none_of(microphones.begin(), microphones.end(),
                             [](const EndpointInfo& e) { return e.isDefault; }))
        << "the default comes first";
    WasapiCapture capture;
    // One capture object serves for the whole test, so a failed start must not keep it from
    // opening the real endpoints afterwards.
    capture.useEndpoint(u"{0.0.1.00000000}.{no-such-endpoint}");
    EXPECT_FALSE(capture.start()) << "an unknown id never falls back to the default";
    for (const EndpointInfo& microphone : microphones) {
        capture.useEndpoint(microphone.id);
        ASSERT_TRUE(capture.start()) << microphone.name;
        EXPECT_TRUE(capture.isRunning());
        EXPECT_FALSE(capture.failed());
        capture.stop();
        // An ordinary stop must not be reported as a failure.
        EXPECT_FALSE(capture.failed());
    }
}

}  // namespace
}  // namespace vellantro::device
