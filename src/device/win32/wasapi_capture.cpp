// WASAPI capture: packets from the engine into the capture ring on the capture thread.
#include "device/win32/wasapi_capture.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "device/audio_streams.h"
#include "device/capture_ring.h"
#include "device/win32/mm_device_enumerator.h"
#include "device/win32/wasapi_stream_setup.h"
#include "platform/thread_name.h"

namespace vellantro::device {

// Captures from a WASAPI endpoint into a ring that read() empties from another thread. start()
// opens the endpoint, launches the capture thread and starts the client only after that thread has
// reported itself ready. The thread wakes on the audio event and drains the waiting packets until
// the stop event ends it. Failed starts past the first checks and stop() share teardown(), which
// copes with a partly built stream.
constexpr std::size_t kSilenceChunk = 480;

struct WasapiCapture::Impl {
    explicit Impl(core::Logger* log) : log(log) {}

    core::Logger* log;
    // Only the ring and the atomics are shared between threads while capture runs.
    CaptureRing ring{"WasapiCapture"};  // producer: capture thread; consumer: read
    // Declared before the COM pointers, so it is destroyed after them.
    ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    StreamEvents events;
    std::thread thread;
    std::u16string endpointId;  // empty: the default capture endpoint
    bool running = false;
    std::atomic<bool> startedNotified{false};
    std::atomic<bool> invalidated{false};  // capture thread: the endpoint went away

    // Capture thread: every waiting packet into the ring; what does not fit is dropped.
    void drainPackets() {
        static constexpr float kSilence[kSilenceChunk] = {};
        UINT32 packet = 0;
        HRESULT hr = S_OK;
        // One wake-up may find several packets, so the loop runs until the next packet size is
        // zero or the call fails.
        while (SUCCEEDED(hr = capture->GetNextPacketSize(&packet)) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
                return;
            }
            // With the silent flag set the buffer's content has no meaning, so zeros are written
            // in its place and the timing is kept.
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
                for (UINT32 done = 0; done < frames;) {
                    // A silent packet of 1056 frames goes in as 480, 480 and 96.
                    const UINT32 run = std::min<UINT32>(frames - done, kSilenceChunk);
                    ring.write(kSilence, run);
                    done += run;
                }
            } else {
                // The frame count serves as the sample count, which holds because the stream is
                // mono. The data is valid only until ReleaseBuffer.
                ring.write(reinterpret_cast<const float*>(data), frames);
            }
            // The whole packet is given back even if the ring had no room for all of it; WASAPI
            // needs this before the next GetBuffer.
            capture->ReleaseBuffer(frames);
        }
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
            invalidated.store(true, std::memory_order_release);
        }
    }

    void run() {
        // Lives as long as the loop, so the thread keeps its audio mode until capture ends.
        const AudioThreadMode mode;
        startedNotified.store(mode.ready(), std::memory_order_release);
        serviceAudioEvents(events, [this] {
            // If the mode was not ready, the thread still serves its events, so the stop event can
            // end it, but it touches no packets.
            if (startedNotified.load(std::memory_order_acquire)) {
                drainPackets();
            }
        });
        startedNotified.store(false, std::memory_order_release);
    }

    // Order matters: the thread uses the capture interface, so it is joined before anything is
    // released. The enumerator and the chosen endpoint id stay for the next start().
    void teardown() {
        if (thread.joinable()) {
            SetEvent(events.stop);
            thread.join();
        }
        if (client) {
            client->Stop();
        }
        capture.reset();
        client.reset();
        device.reset();
        running = false;
        // Cleared after the join, when no capture thread is left to set it again.
        invalidated.store(false, std::memory_order_release);
    }
};

WasapiCapture::WasapiCapture(core::Logger* log) : impl_(std::make_unique<Impl>(log)) {}

WasapiCapture::~WasapiCapture() {
    stop();
    impl_->enumerator.reset();
}

bool WasapiCapture::start() {
    Impl& impl = *impl_;
    if (impl.running) {
        return true;
    }
    if (!impl.apartment.usable() || !impl.events.valid() ||
        !ensureDeviceEnumerator(impl.enumerator)) {
        return streamFailed(impl.log, "COM apartment, events or device enumerator", {},
                            "not available");
    }
    // No capture thread exists yet, so samples left from an earlier run can be dropped before new
    // ones arrive.
    impl.ring.clear();
    const auto failed = [&](std::string_view call, std::string_view detail) {
        impl.teardown();
        return streamFailed(impl.log, call, {}, detail);
    };
    HRESULT hr =
        impl.endpointId.empty()
            ? impl.enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, impl.device.put())
            : findEndpointById(impl.enumerator.get(), eCapture, impl.endpointId, impl.device.put());
    if (FAILED(hr)) {
        return failed(impl.endpointId.empty() ? "IMMDeviceEnumerator::GetDefaultAudioEndpoint"
                                              : "IMMDeviceEnumerator::GetDevice",
                      hresultText(hr));
    }
    hr = openSharedFloatClient(impl.device.get(), kStreamPeriodFrames, impl.events.audio,
                               impl.client.put());
    if (FAILED(hr)) {
        return failed("IAudioClient::Initialize", hresultText(hr));
    }
    hr = impl.client->GetService(__uuidof(IAudioCaptureClient),
                                 reinterpret_cast<void**>(impl.capture.put()));
    if (FAILED(hr)) {
        return failed("IAudioClient::GetService(IAudioCaptureClient)", hresultText(hr));
    }
    // teardown() signals this event to end a thread; left set, it could end the new one at once.
    ResetEvent(impl.events.stop);
    // The reference stays valid because the destructor's stop() joins the thread before Impl is
    // destroyed.
    impl.thread = std::thread([&impl] {
        platform::setCurrentThreadName("capture");
        impl.run();
    });
    // Waiting here means that packets have a ready reader from the moment the client starts.
    if (!waitForAudioThreadStart(impl.startedNotified, kStartedChecks)) {
        return failed("audio thread start", "not confirmed");
    }
    if (hr = impl.client->Start(); FAILED(hr)) {
        return failed("IAudioClient::Start", hresultText(hr));
    }
    impl.running = true;
    return true;
}

void WasapiCapture::stop() {
    impl_->teardown();
}

bool WasapiCapture::isRunning() const {
    return impl_->running;
}

void WasapiCapture::useEndpoint(std::u16string_view endpointId) {
    // Takes effect at the next start(); a running stream keeps its endpoint. An empty id goes back
    // to the default.
    impl_->endpointId.assign(endpointId);
}

bool WasapiCapture::failed() const {
    // Turns true when the endpoint vanishes in mid-run and false again after stop(), while
    // isRunning() stays true until stop() is called.
    return impl_->running && impl_->invalidated.load(std::memory_order_acquire);
}

std::uint64_t WasapiCapture::read(std::span<float> out) {
    // Works on the ring alone, so the reading thread makes no COM calls.
    return impl_->ring.readPadded(out);
}

}  // namespace vellantro::device
