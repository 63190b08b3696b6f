// A libpulse threaded main loop with one connected context, shared by the Linux
// enumerator, the notifications and the streams. The owner calls connect/disconnect on
// the main thread; the loop's own thread runs every libpulse callback.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string_view>

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class PulseContext {
  public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kOperationTimeoutMs = 3000;

    // `log` (may be null) receives one line for each libpulse call that fails.
    explicit PulseContext(core::Logger* log = nullptr) : log_(log) {}
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // Starts the loop thread and connects to the server libpulse is pointed at
    // (PULSE_SERVER or the user's own). True at once while connected; a context the
    // server has dropped is replaced. False on failure or after the timeout, with
    // everything torn down again. `threadName` (null: libpulse's own) names the loop
    // thread.
    bool connect(const char* clientName, const char* threadName = nullptr,
                 int timeoutMs = kConnectTimeoutMs);
    // Stops the loop thread: no callback runs after this returns.
    void disconnect();
    bool connected() const { return context_ != nullptr; }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Lock held by every libpulse callback; take it before touching pulse objects.
    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }

    // With the lock held, on the loop thread or not: drops the current context and
    // makes a new, not yet connected one on the same loop (for a reconnection driven by
    // the loop's own callbacks). Null when libpulse cannot make one.
    pa_context* renewContext(const char* clientName);

    // With the lock held: lets the loop run until `done` holds or the time is up.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // With the lock held: waits for `op` (cancelled on timeout) and unrefs it. A null
    // operation (the request could not be sent) is a failure.
    bool waitOperation(pa_operation* op, int timeoutMs = kOperationTimeoutMs);

    // Logs "pulse: CALL failed for DEVICE: REASON" (REASON: `reason`, or the context's
    // last error) and returns false, so a failing call site reads `return fail(...)`.
    bool fail(std::string_view call, std::string_view device, std::string_view reason = {});

  private:
    core::Logger* log_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Locks a PulseContext for one scope.
class PulseLock {
  public:
    explicit PulseLock(PulseContext& context) : context_(context) { context_.lock(); }
    ~PulseLock() { context_.unlock(); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

  private:
    PulseContext& context_;
};

}  // namespace vellantro::device
