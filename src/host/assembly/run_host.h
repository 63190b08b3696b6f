// The host: builds every long-lived part, runs the main loop until the window closes or
// another process asks for shutdown, then stops and destroys everything in reverse.
#pragma once

#include <filesystem>

#include "host/instance_guard.h"
#include "host/locale_catalog.h"
#include "host/logger.h"

namespace vellantro {

// Returns 0 after a normal stop, 5 to 8 after a start-up failure. Exceptions from any
// part propagate to the caller.
int runHost(const LocaleCatalog& catalog, Logger& logger, InstanceGuard& guard,
            const std::filesystem::path& localeFolder);

}  // namespace vellantro
