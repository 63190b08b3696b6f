// Proof that audio-thread code allocates nothing and makes no system call.
//
// Every test executable links a replacement global operator new/delete that counts
// allocations made on the calling thread while counting is armed. On Linux the probe
// also runs the code on a fresh thread under a seccomp filter that traps every system
// call (the trap handler records it and the call fails), so a hidden lock that sleeps,
// a clock read that leaves the vDSO, or a write to a file shows up as a count.
//
//   RealtimeReport r = runRealtimeProbe([&] { chain.process(in, out, 480); });
//   EXPECT_EQ(r.allocations, 0u); EXPECT_EQ(r.syscalls, 0u) << r.firstSyscall;
//
// Set up everything the code needs before the probe: first calls that allocate lazily
// (thread-local storage, a first-touch static) count as faults.
#pragma once

#include <cstdint>
#include <functional>

namespace vellantro::testing {

struct RealtimeReport {
    std::uint64_t allocations = 0;  // operator new calls on the probed thread
    std::uint64_t syscalls = 0;     // system calls trapped on the probed thread
    long firstSyscall = -1;         // number of the first trapped call, or -1
    bool syscallsChecked = false;   // false where the platform cannot trap them
};

// Runs `body` on a new thread with allocation counting and (Linux) system-call
// trapping armed, joins it and reports what happened.
RealtimeReport runRealtimeProbe(const std::function<void()>& body);

// Allocation counting alone, on the calling thread.
class AllocationCounter {
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    std::uint64_t count() const;

  private:
    std::uint64_t start_;
};

// Low-level hooks shared by the probe implementations.
void armAllocationCounting(bool on);
std::uint64_t allocationsOnThisThread();

}  // namespace vellantro::testing
