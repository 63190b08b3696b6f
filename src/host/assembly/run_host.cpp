// Host run: until the full assembly of network, audio and studio lands, the host only
// keeps its main loop and stop sequence, so that remote shutdown works against a real
// process. The assembly replaces this loop.
#include "host/assembly/run_host.h"

#include <chrono>
#include <thread>

namespace vellantro {

namespace {

constexpr auto kMainLoopPeriod = std::chrono::milliseconds(16);  // about 60 times a second

}  // namespace

int runHost(const LocaleCatalog&, Logger& logger, InstanceGuard& guard,
            const std::filesystem::path&) {
    logger.write(LogLevel::Info, "host running");
    while (!guard.shutdownRequested()) {
        std::this_thread::sleep_for(kMainLoopPeriod);
    }
    logger.write(LogLevel::Info, "host stopping");
    return 0;
}

}  // namespace vellantro
