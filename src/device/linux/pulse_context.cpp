// Threaded main loop and context set-up with bounded waits (main thread).
#include "device/linux/pulse_context.h"

#include <chrono>
#include <string>
#include <thread>

#include "core/logger.h"

namespace vellantro::device {

// Runs a libpulse loop on its own thread and gives the owner blocking calls with a time limit.
// connect() builds loop, context and thread in that order and disconnect() takes them apart; in
// between, callers hold the lock, send a request and hand it to waitOperation(). The waits poll at
// this interval, since libpulse's own threaded wait has no timeout, and give up the lock during
// each sleep so that callbacks can run.
constexpr int kPollIntervalUs = 500;

PulseContext::~PulseContext() {
    disconnect();
}

bool PulseContext::connect(const char* clientName, const char* threadName, int timeoutMs) {
    if (context_ != nullptr) {
        // The loop thread changes the context's state, so it is read under the lock. The lock is
        // released again before disconnect(), which joins that thread.
        lock();
        const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
        unlock();
        if (ready) {
            return true;
        }
        disconnect();  // the server went away: start over
    }
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return fail("pa_threaded_mainloop_new", "server", "out of memory");
    }
    if (threadName != nullptr) {
        pa_threaded_mainloop_set_name(loop_, threadName);
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (context_ == nullptr) {
        disconnect();
        return fail("pa_context_new", "server", "out of memory");
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
        disconnect();
        return fail("pa_threaded_mainloop_start", "server", "no loop thread");
    }
    lock();
    bool ready = false;
    // NOAUTOSPAWN makes a missing server a plain failure instead of having libpulse launch one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fail("pa_context_connect", "server");
    } else {
        // Waits for either outcome, ready or failed, so a refused connection is reported at once
        // and does not use up the whole timeout.
        const bool settled = waitUntil(
            [this] {
                const pa_context_state_t s = pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            timeoutMs);
        ready = settled && pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (!settled) {
            fail("pa_context_connect", "server", "timed out");
        } else if (!ready) {
            fail("pa_context_connect", "server");
        }
    }
    unlock();
    // Comes after the failure was logged, because fail() reads the error code from the context
    // that disconnect() releases.
    if (!ready) {
        disconnect();
    }
    return ready;
}

// The thread stops first, which is why the context can be released here without the lock; the loop
// goes last because the context uses its API. Null checks make repeated calls and half-finished
// set-ups harmless.
void PulseContext::disconnect() {
    if (loop_ != nullptr) {
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

pa_context* PulseContext::renewContext(const char* clientName) {
    if (context_ != nullptr) {
        // Disconnecting changes the context's state and would call the state callback, so the
        // callbacks are removed first and the owner hears nothing more from the old context.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    return context_;
}

bool PulseContext::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so even a timeout of 0 checks it once. It is
    // evaluated with the lock held, and the lock is held again on either return.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(kPollIntervalUs));
        lock();
    }
    return true;
}

bool PulseContext::waitOperation(pa_operation* op, int timeoutMs) {
    if (op == nullptr) {
        return false;
    }
    const bool finished =
        waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    if (!finished) {
        pa_operation_cancel(op);
    }
    // An operation can also end as cancelled, for instance when the connection drops, and that
    // counts as failure. DONE says only that the reply arrived; whether the request succeeded is
    // for its callback to record.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return finished && done;
}

bool PulseContext::fail(std::string_view call, std::string_view device, std::string_view reason) {
    if (log_ == nullptr) {
        return false;
    }
    std::string line = "pulse: ";
    line.append(call).append(" failed for ").append(device).append(": ");
    if (!reason.empty()) {
        line.append(reason);
    } else {
        // Without a given reason the text comes from the context's last error, so call this before
        // disconnect(). With one, a line reads "pulse: pa_context_connect failed for server: timed
        // out".
        line.append(context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no context");
    }
    try {
        log_->write(core::LogLevel::Warning, line);
    } catch (const std::exception&) {
        // The log is full or gone; the caller's failure is reported by its result.
    }
    return false;
}

}  // namespace vellantro::device
