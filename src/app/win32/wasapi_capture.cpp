// WASAPI capture: packets from the engine into the capture ring on the capture thread.
#include "app/win32/wasapi_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/audio_streams.h"
#include "app/win32/wasapi_stream_setup.h"
#include "device/win32/com_apartment.h"
#include "net/spsc_ring.h"

namespace vellantro::app {

using device::ComPtr;

// Captures the default input device in shared mode and hands its samples to a reader through a
// lock-free ring. Starting opens the device, launches the capture thread, waits until that thread
// reports itself ready, and only then starts the audio client. From then on the thread wakes on
// the device's event and fills the ring, while read empties it from the caller's side. Stopping,
// destruction and a start that fails partway share one teardown, which ends the thread before
// releasing what it uses.
constexpr DWORD kWaitTimeoutMs = 200;
constexpr std::size_t kSilenceChunk = 480;

struct WasapiCapture::Impl {
    Impl() : ring(kCaptureRingSamples) {}

    net::SpscRing<float> ring;  // producer: capture thread; consumer: read
    // Members are destroyed in reverse order, so the COM pointers declared below are released
    // before the apartment goes.
    device::ComApartment apartment;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    HANDLE audioEvent = nullptr;
    HANDLE stopEvent = nullptr;
    std::thread thread;
    bool running = false;
    std::atomic<bool> startedNotified{false};

    // Capture thread: every waiting packet into the ring; what does not fit is dropped.
    void drainPackets() {
        static constexpr float kSilence[kSilenceChunk] = {};
        UINT32 packet = 0;
        // One wake-up can cover several packets, so the loop goes on until none is waiting.
        while (SUCCEEDED(capture->GetNextPacketSize(&packet)) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
                return;
            }
            // For a silent packet the buffer's contents must be ignored, so zeros go in to keep
            // the ring's timing: 1000 frames are written as 480, 480 and 40.
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
                for (UINT32 done = 0; done < frames;) {
                    const UINT32 run = std::min<UINT32>(frames - done, kSilenceChunk);
                    ring.write(kSilence, run);
                    done += run;
                }
            } else {
                // The frame count serves as the sample count, which holds only for one float per
                // frame.
                ring.write(reinterpret_cast<const float*>(data), frames);
            }
            capture->ReleaseBuffer(frames);
        }
    }

    void run() {
        const AudioThreadMode mode;
        startedNotified.store(mode.ready(), std::memory_order_release);
        // The stop event comes first because the lowest signalled index is returned, so a stop
        // wins over waiting audio.
        const HANDLE waits[2] = {stopEvent, audioEvent};
        for (;;) {
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWaitTimeoutMs);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
                break;
            }
            // A timeout just waits again. If the thread mode was not ready, audio is ignored until
            // start gives up and tears down.
            if (woke == WAIT_OBJECT_0 + 1 && startedNotified.load(std::memory_order_acquire)) {
                drainPackets();
            }
        }
        startedNotified.store(false, std::memory_order_release);
    }

    // Can be called at any stage, even with nothing opened. The join comes first because the
    // thread uses the capture pointer that is released below.
    void teardown() {
        if (thread.joinable()) {
            SetEvent(stopEvent);
            thread.join();
        }
        if (client) {
            client->Stop();
        }
        capture.reset();
        client.reset();
        device.reset();
        running = false;
    }
};

WasapiCapture::WasapiCapture() : impl_(std::make_unique<Impl>()) {
    if (!impl_->ring.valid()) {
        throw std::runtime_error("WasapiCapture: ring allocation failed");
    }
    impl_->audioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    impl_->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WasapiCapture::~WasapiCapture() {
    // The thread waits on both events, so it must have ended before their handles are closed.
    stop();
    impl_->enumerator.reset();
    if (impl_->audioEvent != nullptr) {
        CloseHandle(impl_->audioEvent);
    }
    if (impl_->stopEvent != nullptr) {
        CloseHandle(impl_->stopEvent);
    }
}

bool WasapiCapture::start() {
    Impl& impl = *impl_;
    if (impl.running) {
        return true;
    }
    if (!impl.apartment.usable() || impl.audioEvent == nullptr || impl.stopEvent == nullptr) {
        return false;
    }
    if (!impl.enumerator &&
        FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(impl.enumerator.put())))) {
        impl.enumerator.reset();
        return false;
    }
    // Neither side of the ring runs now: it starts empty.
    impl.ring.discard(impl.ring.readable());
    if (FAILED(impl.enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, impl.device.put())) ||
        FAILED(openSharedFloatClient(impl.device.get(), kStreamPeriodFrames, impl.audioEvent,
                                     impl.client.put())) ||
        FAILED(impl.client->GetService(__uuidof(IAudioCaptureClient),
                                       reinterpret_cast<void**>(impl.capture.put())))) {
        impl.teardown();
        return false;
    }
    // Clears a stop signal left over from a thread that ended without consuming it.
    ResetEvent(impl.stopEvent);
    impl.thread = std::thread([&impl] { impl.run(); });
    bool seen = false;
    for (int i = 0; i < kStartedChecks && !seen; ++i) {
        seen = impl.startedNotified.load(std::memory_order_acquire);
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The client starts last, so a ready thread is there for the first packet.
    if (!seen || FAILED(impl.client->Start())) {
        impl.teardown();
        return false;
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

std::uint64_t WasapiCapture::read(std::span<float> out) {
    // Whatever the ring cannot supply stays zero, and the full length is returned even when it
    // runs short.
    std::fill(out.begin(), out.end(), 0.0f);
    impl_->ring.read(out.data(), out.size());
    return out.size();
}

}  // namespace vellantro::app
