// Ready wait, confirmed uncork and cork for PulseAudio streams, and the real-time
// scheduling request of their loop threads.
#include "device/linux/pulse_stream_start.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

#include "device/audio_streams.h"
#include "platform/fp_mode.h"

namespace vellantro::device {
namespace {

// Shared steps that take a PulseAudio stream from creation to a confirmed start and back to
// corked. uncorkAndConfirm() clears the flag, sends the uncork and waits; the completion prepares
// the loop thread and sets the flag, which the waiting side then reads. Every failed start goes
// through corkAndClear(), so a stream is left either confirmed or with its flag cleared.
constexpr int kStartConfirmTimeoutMs = 100;

// Floating-point mode and scheduling belong to a thread, so they are set here, on the loop thread,
// and not by the caller of the uncork.
void onUncorked(pa_stream*, int success, void* user) {
    auto* started = static_cast<std::atomic<bool>*>(user);
    if (success == 0) {
        return;
    }
    platform::enableFlushToZero();
    requestRealtimeScheduling();  // optional: a refusal leaves normal scheduling
    started->store(flushToZeroActive(), std::memory_order_release);
}

}  // namespace

bool requestRealtimeScheduling() {
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    constexpr int kPolicy = SCHED_RR | SCHED_RESET_ON_FORK;
    if (sched_setscheduler(0, kPolicy, &param) == 0) {
        return true;
    }
    // Unprivileged: as high as the session's real-time limit allows, if at all.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur < 1) {
        return false;
    }
    // A limit of 2 gives priority 2, and a limit of 10 gives 4. The minimum is taken in rlim_t, so
    // an unlimited value is cut down before the cast to int.
    param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kRealtimePriority));
    return sched_setscheduler(0, kPolicy, &param) == 0;
}

pa_stream* newMonoFloatStream(PulseContext& context, const char* name) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = kStreamSampleRateHz;
    format.channels = 1;
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    return pa_stream_new(context.context(), name, &format, &map);
}

pa_buffer_attr defaultBufferAttr() {
    // All bits set is libpulse's mark for "use the server's default" in each of these fields.
    constexpr auto kServerChooses = static_cast<std::uint32_t>(-1);
    return pa_buffer_attr{kServerChooses, kServerChooses, kServerChooses, kServerChooses,
                          kServerChooses};
}

std::uint32_t bytesForMs(std::uint32_t ms) {
    // At 48 kHz, 30 ms is 48 * 30 * 4 = 5760 bytes.
    return kStreamSampleRateHz / 1000 * ms * static_cast<std::uint32_t>(sizeof(float));
}

bool waitStreamReady(PulseContext& context, pa_stream* stream) {
    const bool settled = context.waitUntil(
        [stream] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            // A dead state ends the wait too, so a refused stream does not use up the timeout; the
            // check below tells the two apart.
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        PulseContext::kOperationTimeoutMs);
    return settled && pa_stream_get_state(stream) == PA_STREAM_READY;
}

bool uncorkAndConfirm(PulseContext& context, pa_stream* stream, std::atomic<bool>& started) {
    // Cleared first so that a value left from an earlier start cannot pass as this one's
    // confirmation.
    started.store(false, std::memory_order_release);
    const bool done = context.waitOperation(pa_stream_cork(stream, 0, onUncorked, &started),
                                            kStartConfirmTimeoutMs);
    if (done && started.load(std::memory_order_acquire)) {
        return true;
    }
    corkAndClear(context, stream, started);
    return false;
}

void corkAndClear(PulseContext& context, pa_stream* stream, std::atomic<bool>& started) {
    started.store(false, std::memory_order_release);
    // A stream that has failed or ended cannot be corked; its flag is cleared all the same.
    if (pa_stream_get_state(stream) == PA_STREAM_READY) {
        context.waitOperation(pa_stream_cork(stream, 1, nullptr, nullptr));
    }
}

}  // namespace vellantro::device
