// The host: builds every long-lived part, runs the main loop until the window closes or
// another process asks for shutdown, then stops and destroys everything in reverse.
#pragma once

#include <filesystem>
#include <string>

#include "core/locale_catalog.h"
#include "core/logger.h"
#include "host/instance_guard.h"

namespace vellantro {

// This run's language as the entry point settled it.
struct HostLanguage {
    std::string code;    // "en" or "tr": what the studio shows and saves
    std::string notice;  // non-empty when that catalog failed and English stands in
};

// Runs the host for the process that owns `guard`'s instance. Returns 0 after a normal
// stop, 5 to 8 after a start-up failure. Exceptions from any part propagate to the
// caller.
int runHost(const core::LocaleCatalog& catalog, const HostLanguage& language, core::Logger& logger,
            InstanceGuard& guard, const std::filesystem::path& localeFolder);

}  // namespace vellantro
