// Windows probe: allocation counting on a fresh thread. System calls cannot be trapped
// from user mode here; the Linux build proves that part for the same code.
#include "support/realtime_probe.h"

#include <thread>

namespace vellantro::testing {

RealtimeReport runRealtimeProbe(const std::function<void()>& body) {
    RealtimeReport report;
    std::thread probe([&] {
        armAllocationCounting(true);
        std::uint64_t before = allocationsOnThisThread();
        body();
        report.allocations = allocationsOnThisThread() - before;
        armAllocationCounting(false);
    });
    probe.join();
    return report;
}

}  // namespace vellantro::testing
