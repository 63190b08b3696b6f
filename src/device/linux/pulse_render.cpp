// PulseAudio playback: connect corked with PA_STREAM_DONT_MOVE, then feed the server in
// whole periods from the write callback (stream loop thread).
#include "device/linux/pulse_render.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "device/linux/pulse_context.h"
#include "device/linux/pulse_stream_start.h"
#include "device/period_feeder.h"
#include "platform/utf8.h"

namespace vellantro::device {

struct PulseRender::Impl {
    Impl(FillCallback fill, void* user, std::uint32_t periodFrames, core::Logger* log)
        : feeder(fill, user, periodFrames), context(log) {}

    PeriodFeeder feeder;
    PulseContext context;
    std::string sinkName;  // the open stream's sink, for log lines
    pa_stream* stream = nullptr;
    bool started = false;
    std::atomic<bool> startedNotified{false};

    // Loop thread, lock held: whole periods only, silence until the start is confirmed.
    static void onWrite(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t periodBytes = self->feeder.frames() * sizeof(float);
        std::size_t writable = pa_stream_writable_size(s);
        while (writable != static_cast<std::size_t>(-1) && writable >= periodBytes) {
            const std::span<const float> period =
                self->feeder.next(self->startedNotified.load(std::memory_order_acquire));
            if (pa_stream_write(s, period.data(), periodBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            writable -= periodBytes;
        }
    }

    void dropStream() {
        if (stream != nullptr) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
    }
};

PulseRender::PulseRender(FillCallback fill, void* user, std::uint32_t periodFrames,
                         core::Logger* log)
    : impl_(std::make_unique<Impl>(fill, user, periodFrames, log)) {}

PulseRender::~PulseRender() {
    close();
}

bool PulseRender::open(std::u16string_view endpointId) {
    Impl& impl = *impl_;
    if (impl.stream != nullptr || endpointId.empty()) {
        return false;
    }
    std::string sinkName;
    try {
        sinkName = platform::utf16ToUtf8(endpointId);
    } catch (const std::exception&) {
        return false;
    }
    if (!impl.context.connect("Vellantro")) {
        return false;
    }
    PulseLock lock(impl.context);
    // The sink must exist under exactly this name; the server would otherwise pick one.
    bool found = false;
    auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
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
    pa_stream_set_write_callback(impl.stream, &Impl::onWrite, &impl);
    pa_buffer_attr attr = defaultBufferAttr();
    attr.tlength = bytesForMs(kTargetBufferMs);
    attr.minreq =
        std::max<std::uint32_t>(bytesForMs(kMinRequestMs), impl.feeder.frames() * sizeof(float));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(impl.stream, sinkName.c_str(), &attr, flags, nullptr, nullptr) <
        0) {
        impl.context.fail("pa_stream_connect_playback", sinkName);
        impl.dropStream();
        return false;
    }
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
        corkAndClear(impl.context, impl.stream, impl.startedNotified);
    }
    impl.started = false;
}

void PulseRender::close() {
    Impl& impl = *impl_;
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
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(impl.stream));
}

std::optional<std::uint64_t> PulseRender::latencyUs() const {
    Impl& impl = *impl_;
    if (impl.stream == nullptr) {
        return std::nullopt;
    }
    PulseLock lock(impl.context);
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(impl.stream, &usec, &negative) < 0 || negative != 0) {
        return std::nullopt;
    }
    return usec;
}

}  // namespace vellantro::device
