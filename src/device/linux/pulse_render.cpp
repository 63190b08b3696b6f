// PulseAudio playback: connect corked with PA_STREAM_DONT_MOVE, then feed the server in
// whole periods from the write callback (stream loop thread).
#include "device/linux/pulse_render.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "device/audio_streams.h"
#include "device/linux/pulse_context.h"
#include "device/linux/pulse_stream_start.h"
#include "device/period_feeder.h"
#include "platform/utf8.h"

namespace vellantro::device {

// Plays one mono float stream on a named PulseAudio sink. open() connects and checks the sink,
// then connects a corked stream; start() uncorks it, and from then on the write callback takes
// periods from the feeder and hands them to the server. Main-thread calls take the loop lock
// before touching the stream, and callbacks run on the loop thread under the same lock.
// startedNotified links the two sides: until it is true the callback writes silence and the fill
// is not called. The buffer grows on underruns and shrinks again after a long quiet run.
struct PulseRender::Impl {
    Impl(FillCallback fill, void* user, std::uint32_t periodFrames, core::Logger* log,
         const char* threadName)
        : feeder(fill, user, periodFrames), context(log), threadName(threadName) {}

    PeriodFeeder feeder;
    PulseContext context;
    std::string sinkName;  // the open stream's sink, for log lines
    // Not copied: the string must stay valid until open() has passed it on.
    const char* threadName;
    pa_stream* stream = nullptr;
    // Main thread's own record of a confirmed start; the loop thread looks at startedNotified
    // instead.
    bool started = false;
    std::atomic<bool> startedNotified{false};
    // Loop thread (written), any thread (read).
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint32_t> bufferMs{kTargetBufferMs};
    std::uint64_t quietPeriods = 0;  // loop thread: periods written since the last underrun

    // Loop thread, lock held: asks the server for a buffer of `ms`.
    void resizeBuffer(pa_stream* s, std::uint32_t ms) {
        // Stores the size asked for, not the one granted; later grow and shrink steps count from
        // this value.
        bufferMs.store(ms, std::memory_order_relaxed);
        pa_buffer_attr attr = bufferAttrFor(ms);
        // Runs inside a callback, so it drops its reference and lets the request finish by itself;
        // waiting here would block the thread that has to complete it.
        if (pa_operation* op = pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    pa_buffer_attr bufferAttrFor(std::uint32_t ms) const {
        pa_buffer_attr attr = defaultBufferAttr();
        attr.tlength = bytesForMs(ms);
        // The server should never ask for less than one period, since onWrite sends whole periods
        // only. At 48 kHz, 480 frames give 1920 bytes, equal to the 10 ms floor; 960 frames raise
        // it to 3840.
        attr.minreq =
            std::max<std::uint32_t>(bytesForMs(kMinRequestMs), feeder.frames() * sizeof(float));
        return attr;
    }

    // Loop thread: the server ran dry (a dropout on the cable). A busy machine gets a
    // period more of buffer, at the price of 10 ms more delay.
    static void onUnderflow(pa_stream* s, void* user) {
        auto* self = static_cast<Impl*>(user);
        self->underruns.fetch_add(1, std::memory_order_relaxed);
        self->quietPeriods = 0;
        const std::uint32_t ms = self->bufferMs.load(std::memory_order_relaxed);
        const std::uint32_t periodMs = self->feeder.frames() * 1000 / kStreamSampleRateHz;
        // With 10 ms periods the buffer goes 30, 40, 50, 60 and then stays, because 70 would pass
        // the maximum. The underrun is counted even when there is no room to grow.
        if (ms + periodMs <= kMaxBufferMs) {
            self->resizeBuffer(s, ms + periodMs);
        }
    }

    // Loop thread: after a quiet minute the buffer shrinks back by one period.
    void noteQuietPeriod(pa_stream* s) {
        const std::uint32_t ms = bufferMs.load(std::memory_order_relaxed);
        const std::uint32_t periodMs = feeder.frames() * 1000 / kStreamSampleRateHz;
        // The count goes up on every call, even at the target size, where nothing can shrink. At
        // 40 ms with 10 ms periods one step back gives 30; at 30 the second test fails, so the
        // buffer never drops below the target.
        if (++quietPeriods >= kShrinkAfterQuietPeriods && ms >= kTargetBufferMs + periodMs) {
            quietPeriods = 0;
            resizeBuffer(s, ms - periodMs);
        }
    }

    // Loop thread, lock held: whole periods only, silence until the start is confirmed.
    static void onWrite(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t periodBytes = self->feeder.frames() * sizeof(float);
        // libpulse reports an error as the largest size_t, which would pass the size test, so the
        // loop checks for it separately.
        std::size_t writable = pa_stream_writable_size(s);
        // Any remainder smaller than a period waits for a later request. With 1920-byte periods,
        // 5000 writable bytes take two periods and leave 1160.
        while (writable != static_cast<std::size_t>(-1) && writable >= periodBytes) {
            // The acquire load pairs with the release store made when the uncork completes, so a
            // live fill sees the thread set-up done before it.
            const std::span<const float> period =
                self->feeder.next(self->startedNotified.load(std::memory_order_acquire));
            // The null free callback makes libpulse copy the data, which lets the feeder reuse its
            // one buffer for the next period.
            if (pa_stream_write(s, period.data(), periodBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            writable -= periodBytes;
            self->noteQuietPeriod(s);
        }
    }

    // Called with the loop lock held. The callbacks go first so that none can reach this object
    // while the stream disconnects; the null pointer then makes isOpen() false.
    void dropStream() {
        if (stream != nullptr) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
    }
};

PulseRender::PulseRender(FillCallback fill, void* user, std::uint32_t periodFrames,
                         core::Logger* log, const char* threadName)
    : impl_(std::make_unique<Impl>(fill, user, periodFrames, log, threadName)) {}

PulseRender::~PulseRender() {
    close();
}

bool PulseRender::open(std::u16string_view endpointId) {
    Impl& impl = *impl_;
    if (impl.stream != nullptr || endpointId.empty()) {
        return false;
    }
    std::string sinkName;
    // The interface promises that nothing throws, so an id that cannot be converted becomes an
    // ordinary failure.
    try {
        sinkName = platform::utf16ToUtf8(endpointId);
    } catch (const std::exception&) {
        return false;
    }
    if (!impl.context.connect("Vellantro", impl.threadName)) {
        return false;
    }
    PulseLock lock(impl.context);
    // The sink must exist under exactly this name; the server would otherwise pick one.
    bool found = false;
    auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        // The callback also gets a closing call without a sink, marked by a nonzero eol, so only a
        // real entry counts as found.
        if (eol == 0 && info != nullptr) {
            *static_cast<bool*>(user) = true;
        }
    };
    if (!impl.context.waitOperation(pa_context_get_sink_info_by_name(
            impl.context.context(), sinkName.c_str(), onSink, &found))) {
        return impl.context.fail("pa_context_get_sink_info_by_name", sinkName);
    }
    if (!found) {
        return impl.context.fail("pa_context_get_sink_info_by_name", sinkName, "no such sink");
    }
    impl.stream = newMonoFloatStream(impl.context, "Vellantro voice");
    if (impl.stream == nullptr) {
        return impl.context.fail("pa_stream_new", sinkName);
    }
    // Callbacks are in place before the connect, so the server's first request for data already
    // finds one.
    pa_stream_set_write_callback(impl.stream, &Impl::onWrite, &impl);
    pa_stream_set_underflow_callback(impl.stream, &Impl::onUnderflow, &impl);
    // A reopened stream starts again from the target buffer. The underrun total is left alone, as
    // it counts since construction.
    impl.quietPeriods = 0;
    impl.bufferMs.store(kTargetBufferMs, std::memory_order_relaxed);
    pa_buffer_attr attr = impl.bufferAttrFor(kTargetBufferMs);
    // Corked means nothing plays before start(). ADJUST_LATENCY makes tlength cover the sink's own
    // latency too, and the two timing flags keep latencyUs() supplied with fresh, interpolated
    // values.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(impl.stream, sinkName.c_str(), &attr, flags, nullptr, nullptr) <
        0) {
        impl.context.fail("pa_stream_connect_playback", sinkName);
        impl.dropStream();
        return false;
    }
    // A successful connect call only means the request went out; the server's answer arrives later
    // as a state change.
    if (!waitStreamReady(impl.context, impl.stream)) {
        impl.context.fail("pa_stream_connect_playback", sinkName, "stream never became ready");
        impl.dropStream();
        return false;
    }
    impl.sinkName = sinkName;
    return true;
}

bool PulseRender::start() {
    Impl& impl = *impl_;
    if (impl.stream == nullptr) {
        return false;
    }
    if (impl.started) {
        return true;
    }
    PulseLock lock(impl.context);
    // The sink may have gone since open(), and a stream that is no longer ready cannot be
    // uncorked.
    if (pa_stream_get_state(impl.stream) != PA_STREAM_READY) {
        return impl.context.fail("pa_stream_get_state", impl.sinkName, "stream no longer ready");
    }
    impl.started = uncorkAndConfirm(impl.context, impl.stream, impl.startedNotified);
    return impl.started ||
           impl.context.fail("pa_stream_cork", impl.sinkName, "start not confirmed");
}

void PulseRender::stop() {
    Impl& impl = *impl_;
    if (impl.stream != nullptr) {
        PulseLock lock(impl.context);
        // Once this returns, the fill is not running and will not be called until the next
        // confirmed start.
        corkAndClear(impl.context, impl.stream, impl.startedNotified);
    }
    impl.started = false;
}

void PulseRender::close() {
    Impl& impl = *impl_;
    // stop() takes and releases the lock itself. The stream is then dropped under a second lock,
    // whose scope ends before the context disconnects. A repeated close() finds no stream and
    // skips both.
    stop();
    if (impl.stream != nullptr) {
        PulseLock lock(impl.context);
        impl.dropStream();
    }
    impl.context.disconnect();
}

bool PulseRender::isOpen() const {
    return impl_->stream != nullptr;
}

bool PulseRender::isStarted() const {
    return impl_->started && !failed();
}

bool PulseRender::failed() const {
    Impl& impl = *impl_;
    if (impl.stream == nullptr) {
        return false;
    }
    PulseLock lock(impl.context);
    // Creating and ready count as good; failed, terminated and unconnected do not. A closed stream
    // returned false above, so "not open" is never reported as failed.
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(impl.stream));
}

std::uint64_t PulseRender::underruns() const {
    return impl_->underruns.load(std::memory_order_relaxed);
}

std::uint32_t PulseRender::bufferMs() const {
    return impl_->bufferMs.load(std::memory_order_relaxed);
}

std::optional<std::uint64_t> PulseRender::latencyUs() const {
    Impl& impl = *impl_;
    if (impl.stream == nullptr) {
        return std::nullopt;
    }
    PulseLock lock(impl.context);
    pa_usec_t usec = 0;
    int negative = 0;
    // The call fails while no timing data has arrived yet; that and a negative latency both give
    // no value.
    if (pa_stream_get_latency(impl.stream, &usec, &negative) < 0 || negative != 0) {
        return std::nullopt;
    }
    return usec;
}

}  // namespace vellantro::device
