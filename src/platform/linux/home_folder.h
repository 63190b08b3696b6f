// The running user's home folder on Linux, for the per-user folders and the studio's
// file chooser. Any thread (reads the environment and the password database).
#pragma once

#include <filesystem>

namespace vellantro::platform {

// $HOME when it is an absolute path, else the password database's entry for the real
// user id when that is absolute; empty when neither is.
std::filesystem::path homeFolder();

}  // namespace vellantro::platform
