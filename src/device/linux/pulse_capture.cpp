// PulseAudio recording into the capture ring (record callback on the stream loop
// thread, read on the cable audio thread).
#include "device/linux/pulse_capture.h"

#include <atomic>

#include "device/capture_ring.h"
#include "device/linux/pulse_context.h"
#include "device/linux/pulse_stream_start.h"
#include "platform/utf8.h"

namespace vellantro::device {

// Records one mono float stream from a PulseAudio source and passes the samples to another thread
// through a ring. start() builds connection and stream, and onRead() on the loop thread then moves
// fragments into the ring for read() to take out. startedNotified is the gate between the two
// phases: audio that arrives while it is false is discarded. Failed starts and stop() share
// teardown(), which leaves the object ready for another start().
struct PulseCapture::Impl {
    Impl(std::string source, core::Logger* log) : sourceName(std::move(source)), context(log) {}

    std::string sourceName;
    bool sourceNameValid = true;
    CaptureRing ring{"PulseCapture"};  // producer: record callback; consumer: read
    PulseContext context;
    pa_stream* stream = nullptr;
    bool running = false;
    std::atomic<bool> startedNotified{false};

    // Loop thread: everything that does not fit the ring is dropped.
    static void onRead(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<Impl*>(user);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Peek reports zero bytes once the buffer is empty, and dropping is only allowed after a
        // peek that returned something, so the size ends the loop before the drop.
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            if (data != nullptr && self->startedNotified.load(std::memory_order_acquire)) {
                // The ring counts samples, not bytes: a fragment of 480 bytes is 120 floats, and
                // in a mono stream each float is one frame.
                self->ring.write(static_cast<const float*>(data), bytes / sizeof(float));
            }
            pa_stream_drop(s);  // a hole (data == nullptr) is dropped as well
        }
    }

    void teardown() {
        if (stream != nullptr) {
            {
                // The callback is detached under the lock, so it cannot be running at that moment
                // or start later with a dying stream. The lock must be released before
                // context.disconnect(), which waits for the loop thread to end and would hang if
                // that thread still needed the lock.
                PulseLock lock(context);
                startedNotified.store(false, std::memory_order_release);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            stream = nullptr;
        }
        context.disconnect();
        running = false;
    }
};

PulseCapture::PulseCapture(std::string sourceName, core::Logger* log)
    : impl_(std::make_unique<Impl>(std::move(sourceName), log)) {}

PulseCapture::~PulseCapture() {
    stop();
}

bool PulseCapture::start() {
    Impl& impl = *impl_;
    if (impl.running) {
        return true;
    }
    if (!impl.sourceNameValid) {
        return false;
    }
    // Done before connecting, while no stream exists to write, so audio from an earlier run is not
    // played back in the new one.
    impl.ring.clear();
    if (!impl.context.connect("Vellantro microphone", "capture")) {
        return false;
    }
    bool ok = false;
    {
        PulseLock lock(impl.context);
        // This name is for the log lines only; the server is given a null device below to select
        // its default source.
        const std::string_view name =
            impl.sourceName.empty() ? std::string_view("default source") : impl.sourceName;
        impl.stream = newMonoFloatStream(impl.context, "Vellantro microphone");
        if (impl.stream == nullptr) {
            impl.context.fail("pa_stream_new", name);
        } else {
            pa_stream_set_read_callback(impl.stream, &Impl::onRead, &impl);
            pa_buffer_attr attr = defaultBufferAttr();
            attr.fragsize = bytesForMs(kFragmentMs);
            // The stream starts corked, so no audio flows until uncorkAndConfirm(). DONT_MOVE
            // keeps the server from shifting it to another source: losing the source ends the
            // stream, which failed() then reports. ADJUST_LATENCY lets the server tune the
            // source's latency towards fragsize.
            const auto flags = static_cast<pa_stream_flags_t>(
                PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
            const char* device = impl.sourceName.empty() ? nullptr : impl.sourceName.c_str();
            if (pa_stream_connect_record(impl.stream, device, &attr, flags) < 0) {
                impl.context.fail("pa_stream_connect_record", name);
            } else if (!waitStreamReady(impl.context, impl.stream)) {
                impl.context.fail("pa_stream_connect_record", name, "stream never became ready");
            } else if (!uncorkAndConfirm(impl.context, impl.stream, impl.startedNotified)) {
                impl.context.fail("pa_stream_cork", name, "start not confirmed");
            } else {
                ok = true;
            }
        }
    }
    // Runs after the lock's scope has closed, because teardown() stops the loop thread. It also
    // covers a start that failed before a stream was made.
    if (!ok) {
        impl.teardown();
        return false;
    }
    impl.running = true;
    return true;
}

void PulseCapture::stop() {
    impl_->teardown();
}

bool PulseCapture::isRunning() const {
    return impl_->running;
}

void PulseCapture::useEndpoint(std::u16string_view endpointId) {
    Impl& impl = *impl_;
    try {
        // Endpoint ids are the UTF-16 form of source names, so this reverses the conversion made
        // for the listing. A name that cannot be converted throws and is remembered as invalid.
        impl.sourceName = platform::utf16ToUtf8(endpointId);
        impl.sourceNameValid = true;
    } catch (const std::exception&) {
        impl.sourceName.clear();
        impl.sourceNameValid = false;  // never the default instead: the next start fails
    }
}

bool PulseCapture::failed() const {
    Impl& impl = *impl_;
    // With no stream there is also no loop to lock, so a stopped capture answers false here
    // instead of counting as failed.
    if (impl.stream == nullptr) {
        return false;
    }
    PulseLock lock(impl.context);
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(impl.stream));
}

std::uint64_t PulseCapture::read(std::span<float> out) {
    return impl_->ring.readPadded(out);
}

}  // namespace vellantro::device
