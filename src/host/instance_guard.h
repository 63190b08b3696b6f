// Marks a running host so another process can find it and ask it to stop.
// Windows: named mutex "Local\Vellantro.Instance" held for the host's life and the
// manual-reset event "Local\Vellantro.Shutdown" the host polls. Linux: an flock on a
// per-user lock file (released by the kernel when the holder dies, which counts as
// stopped) and a per-user shutdown flag that stays set while any host that saw it runs.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace vellantro {

enum class ShutdownResult : std::uint8_t { NotRunning = 0, Stopped = 1, StillRunning = 2 };

class InstanceGuard {
  public:
    // Never fails: without the lock this process is simply not the one that
    // "--shutdown --wait" follows; without the flag it cannot be stopped remotely.
    InstanceGuard();
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // True once another process has asked for shutdown.
    bool shutdownRequested();

    // True when this process holds the instance lock.
    bool ownsInstance() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Asks a running host to stop and waits up to timeoutMs for it to release the lock.
ShutdownResult requestShutdown(std::uint32_t timeoutMs);

}  // namespace vellantro
