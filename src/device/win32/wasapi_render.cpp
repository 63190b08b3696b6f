// WASAPI render: event-driven engine buffer filled from fixed-size periods on the
// stream's audio thread.
#include "device/win32/wasapi_render.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>

#include "device/period_feeder.h"
#include "device/win32/mm_device_enumerator.h"
#include "device/win32/wasapi_stream_setup.h"
#include "platform/thread_name.h"

namespace vellantro::device {

// On each engine event writeAvailable() asks for the free part of the buffer and produce() fills
// it from the feeder's periods. The two atomics are the only fields that both threads use while
// the audio thread runs; the main thread changes the others only before the thread is created or
// after it is joined.
struct WasapiRender::Impl {
    Impl(FillCallback fill, void* user, std::uint32_t periodFrames, core::Logger* log)
        : feeder(fill, user, periodFrames), log(log) {}

    PeriodFeeder feeder;
    const char* threadName = "render";
    core::Logger* log;
    std::u16string endpointId;      // the open endpoint, for log lines
    std::span<const float> period;  // the current period, from the feeder
    std::size_t periodUsed = 0;     // samples of `period` already handed to the engine
    // Declared before the COM pointers so that, in reverse destruction order, they are released
    // while the apartment is still joined.
    ComApartment apartment;         // main thread
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioRenderClient> render;
    StreamEvents events;
    UINT32 bufferFrames = 0;
    std::thread thread;
    bool deviceReady = false;
    bool started = false;
    std::atomic<bool> startedNotified{false};
    std::atomic<bool> invalidated{false};  // the endpoint went away under the stream

    // Audio thread: copies `frames` samples out of whole periods, making new ones as
    // needed. The fill runs only while the start is confirmed.
    void produce(float* out, std::size_t frames) {
        std::size_t done = 0;
        while (done < frames) {
            // True when a period is used up and also right after start(), where both values are 0.
            // The loop relies on next() returning at least one sample; an empty period would never
            // let it finish.
            if (periodUsed == period.size()) {
                period = feeder.next(startedNotified.load(std::memory_order_acquire));
                periodUsed = 0;
            }
            // With periods of 480 samples, a first request for 1000 takes runs of 480, 480 and 40.
            // `periodUsed` is then 40, and the next request begins with the remaining 440.
            const std::size_t run = std::min(frames - done, period.size() - periodUsed);
            std::copy_n(period.data() + periodUsed, run, out + done);
            periodUsed += run;
            done += run;
        }
    }

    void writeAvailable() {
        UINT32 padding = 0;
        // Padding is what the engine has queued but not yet played: with a buffer of 960 frames
        // and a padding of 480, there are 480 frames to write.
        const HRESULT hr = client->GetCurrentPadding(&padding);
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
            // Only a mark for isStarted(). The thread keeps waiting on its events until the main
            // thread stops it.
            invalidated.store(true, std::memory_order_release);
        }
        // Padding above the buffer size would make the unsigned subtraction below wrap to a huge
        // frame count.
        if (FAILED(hr) || padding > bufferFrames) {
            return;
        }
        const UINT32 frames = bufferFrames - padding;
        BYTE* data = nullptr;
        if (frames == 0 || FAILED(render->GetBuffer(frames, &data)) || data == nullptr) {
            return;
        }
        // The stream is mono 32-bit float, so the frame count is also the sample count.
        produce(reinterpret_cast<float*>(data), frames);
        render->ReleaseBuffer(frames, 0);
    }

    void run() {
        // Must be a local of this thread that lives until the end of run(): its destructor
        // restores the state of the thread it runs on.
        const AudioThreadMode mode;
        // Silence first, so the engine does not start on an empty buffer.
        BYTE* data = nullptr;
        // GetBuffer() grants the full size only while nothing is queued; otherwise it fails and
        // the step is skipped.
        if (SUCCEEDED(render->GetBuffer(bufferFrames, &data))) {
            render->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT);
        }
        // This releases start() from its wait, so it comes after the silence is in place. If the
        // thread mode is not ready the flag stays false, start() runs out of checks and gives up.
        startedNotified.store(mode.ready(), std::memory_order_release);
        serviceAudioEvents(events, [this] { writeAvailable(); });
        // Cleared on the way out, so the next start() cannot mistake this run's confirmation for
        // its own.
        startedNotified.store(false, std::memory_order_release);
    }

    // Does nothing when no thread was created, so failure paths and stop() can both use it.
    void joinThread() {
        if (thread.joinable()) {
            SetEvent(events.stop);
            thread.join();
        }
    }
};

WasapiRender::WasapiRender(FillCallback fill, void* user, std::uint32_t periodFrames,
                           core::Logger* log, const char* threadName)
    : impl_(std::make_unique<Impl>(fill, user, periodFrames, log)) {
    // Only the pointer is kept, and each new audio thread reads it, so the text must outlive this
    // object.
    impl_->threadName = threadName;
}

WasapiRender::~WasapiRender() {
    close();
    impl_->enumerator.reset();
}

bool WasapiRender::open(std::u16string_view endpointId) {
    Impl& impl = *impl_;
    // A second open() is refused and leaves the open stream as it is; close() has to come first.
    if (impl.deviceReady) {
        return false;
    }
    if (!impl.apartment.usable() || !impl.events.valid() ||
        !ensureDeviceEnumerator(impl.enumerator)) {
        return streamFailed(impl.log, "COM apartment, events or device enumerator", endpointId,
                            "not available");
    }
    // Drops whatever the earlier steps obtained, so a later open() begins from empty pointers.
    const auto failed = [&](std::string_view call, HRESULT hr) {
        impl.render.reset();
        impl.client.reset();
        impl.device.reset();
        return streamFailed(impl.log, call, endpointId, hresultText(hr));
    };
    HRESULT hr = findEndpointById(impl.enumerator.get(), eRender, endpointId, impl.device.put());
    if (FAILED(hr)) {
        return failed("IMMDeviceEnumerator::EnumAudioEndpoints (find by id)", hr);
    }
    hr = openSharedFloatClient(impl.device.get(), impl.feeder.frames(), impl.events.audio,
                               impl.client.put());
    if (FAILED(hr)) {
        return failed("IAudioClient::Initialize", hr);
    }
    // The engine may grant another size than was requested, so the later arithmetic uses the
    // actual one.
    hr = impl.client->GetBufferSize(&impl.bufferFrames);
    if (FAILED(hr)) {
        return failed("IAudioClient::GetBufferSize", hr);
    }
    hr = impl.client->GetService(__uuidof(IAudioRenderClient),
                                 reinterpret_cast<void**>(impl.render.put()));
    if (FAILED(hr)) {
        return failed("IAudioClient::GetService(IAudioRenderClient)", hr);
    }
    impl.endpointId = endpointId;
    impl.deviceReady = true;
    return true;
}

bool WasapiRender::start() {
    Impl& impl = *impl_;
    if (!impl.deviceReady) {
        return false;
    }
    if (impl.started) {
        return true;
    }
    // If an earlier thread ended on a failed wait, its stop signal was never consumed and would
    // end the new thread at once.
    ResetEvent(impl.events.stop);
    impl.invalidated.store(false, std::memory_order_release);
    impl.period = {};  // the first engine request makes a new period
    impl.periodUsed = 0;
    impl.thread = std::thread([&impl] {
        platform::setCurrentThreadName(impl.threadName);
        impl.run();
    });
    if (!waitForAudioThreadStart(impl.startedNotified, kStartedChecks)) {
        impl.joinThread();
        return streamFailed(impl.log, "audio thread start", impl.endpointId, "not confirmed");
    }
    // Called only after the thread has confirmed. On failure the thread is joined but the endpoint
    // stays open, so start() can be tried again.
    if (const HRESULT hr = impl.client->Start(); FAILED(hr)) {
        impl.joinThread();
        return streamFailed(impl.log, "IAudioClient::Start", impl.endpointId, hresultText(hr));
    }
    impl.started = true;
    return true;
}

void WasapiRender::stop() {
    Impl& impl = *impl_;
    if (impl.started) {
        // The join comes first so that nobody is writing to the buffer during the next two calls.
        // Reset() needs a stopped stream; it discards the queued frames, which lets the next run()
        // fill the whole buffer with silence.
        impl.joinThread();  // the audio thread has left the fill when this returns
        impl.client->Stop();
        impl.client->Reset();
    }
    impl.started = false;
}

// May be called repeatedly or without an open stream. stop() goes first because the audio thread
// uses `render` and `client`.
void WasapiRender::close() {
    Impl& impl = *impl_;
    stop();
    impl.render.reset();
    impl.client.reset();
    impl.device.reset();
    impl.deviceReady = false;
}

bool WasapiRender::isOpen() const {
    return impl_->deviceReady;
}

bool WasapiRender::isStarted() const {
    return impl_->started && !impl_->invalidated.load(std::memory_order_acquire);
}

}  // namespace vellantro::device
