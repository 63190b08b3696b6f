// Steps shared by the PulseAudio render and capture streams (main thread, loop locked):
// making the stream, waiting for it to connect and uncorking it so that its loop
// thread, the audio thread, reports itself started with flush-to-zero set.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>

#include "device/linux/pulse_context.h"

namespace vellantro::device {

// Round-robin real-time priority of the streams' loop threads: above every normal
// thread, below the audio server's own (which usually runs at 5 or more).
inline constexpr int kRealtimePriority = 4;

// Calling thread: asks for round-robin real-time scheduling (not inherited by child
// processes) where the system grants it: a privileged process, or the session's
// RLIMIT_RTPRIO. False, with the thread unchanged, when refused.
bool requestRealtimeScheduling();

// With the lock held: a new float32 mono 48 kHz stream (the format of every stream
// here) named `name`, or null.
pa_stream* newMonoFloatStream(PulseContext& context, const char* name);
// Server-chosen values everywhere; the caller sets the fields it cares about.
pa_buffer_attr defaultBufferAttr();
std::uint32_t bytesForMs(std::uint32_t ms);

// With the lock held: waits until `stream` is READY; false when it failed or timed out.
bool waitStreamReady(PulseContext& context, pa_stream* stream);

// With the lock held: uncorks `stream`. The completion runs on the loop thread, sets
// FTZ/DAZ there and sets `started` only when both bits read back. Corks the stream
// again and returns false when the start is not confirmed.
bool uncorkAndConfirm(PulseContext& context, pa_stream* stream, std::atomic<bool>& started);

// With the lock held: clears `started` (the stream's callbacks run under the same lock,
// so none is inside the fill when this returns) and corks the stream.
void corkAndClear(PulseContext& context, pa_stream* stream, std::atomic<bool>& started);

}  // namespace vellantro::device
