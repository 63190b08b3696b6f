// The name a pad shows for its file. Main thread.
#pragma once

#include <filesystem>
#include <string>

namespace vellantro::playback {

// The file name without folder and extension (and, on Windows, without an alternate
// stream suffix), as UTF-8; empty when it is not valid text.
std::string padFileName(const std::filesystem::path& path);

}  // namespace vellantro::playback
