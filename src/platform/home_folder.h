// The running user's home folder (per-user folders, the studio's file chooser). Any thread.
#pragma once

#include <filesystem>

namespace vellantro::platform {

// Linux: $HOME when it is an absolute path, else the password database's entry for the
// real user id when that is absolute. Windows: the profile folder. Empty when unknown.
std::filesystem::path homeFolder();

}  // namespace vellantro::platform
