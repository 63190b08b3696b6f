// Marks a running host so another process can find it and ask it to stop.
// Windows: named mutex "Local\Vellantro.Instance" held for the host's life and the
// manual-reset event "Local\Vellantro.Shutdown" the host polls. Linux: an flock on a
// per-user lock file (released by the kernel when the holder dies, which counts as
// stopped) and a per-user shutdown flag that stays set while any host that saw it runs.
// A second start asks the owner to bring its window forward: Windows through the
// auto-reset event "Local\Vellantro.Raise", Linux through a raise flag beside the lock.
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

    // True once for each requestRaise since the last call; always false for a process
    // that does not own the instance.
    bool raiseRequested();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Asks the running host to bring its window forward (and lets it take the foreground).
// Does nothing when no host runs.
void requestRaise();

// Asks a running host to stop and waits up to timeoutMs for it to release the lock.
ShutdownResult requestShutdown(std::uint32_t timeoutMs);

}  // namespace vellantro
