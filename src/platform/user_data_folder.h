// The per-user data folder that holds logs, the trust store, config and the first-run
// marker. Windows: LocalAppData + "Vellantro"; Linux: $XDG_DATA_HOME/vellantro.
// Tests redirect it through the environment (XDG_DATA_HOME on Linux,
// VELLANTRO_TEST_LOCALAPPDATA on Windows) so they never touch the developer's files.
#pragma once

#include <filesystem>

namespace vellantro::platform {

// Returns the folder, creating it (and missing parents) if needed. Raises
// std::system_error when the base folder cannot be found or made.
std::filesystem::path userDataFolder();

}  // namespace vellantro::platform
