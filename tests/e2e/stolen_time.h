// The share of this machine's CPU time that a virtual machine's host took away (the
// "steal" of /proc/stat) since a mark. While every virtual CPU is busy such a host may
// stop one for tens of milliseconds, whatever its threads' priorities: the audio server
// and the real-time stream threads stall with the rest, and the cable gets a gap that
// no code of ours could have prevented. On real hardware the share is 0.
#pragma once

#include <cstdint>

namespace vellantro::e2e {

class StolenTime {
  public:
    StolenTime();  // the mark
    // Stolen time over all CPU time since the mark, 0..1 (0 where it cannot be read).
    double shareSinceMark() const;

  private:
    struct Reading {
        std::uint64_t steal = 0;
        std::uint64_t total = 0;
    };
    static Reading read();
    Reading mark_;
};

// Above this share the machine itself stalled. On the virtual machine these tests were
// first run on: 0.1 % idle, 1.3-3.4 % while one test ran, 5-16 % with every CPU busy.
inline constexpr double kStalledMachineShare = 0.04;

}  // namespace vellantro::e2e
