// Makes a file or folder private to the running user. Windows: a protected access list
// with full control for the user and LocalSystem, inherited by children. Linux: mode
// 0700 for folders and 0600 for files, after checking the running user owns it.
#pragma once

#include <filesystem>

namespace vellantro::platform {

// Raises std::system_error whose message begins with the failing call's name.
void restrictToOwner(const std::filesystem::path& path);

}  // namespace vellantro::platform
