// Pad names on Linux: a ':' is an ordinary file-name character here.
#include "playback/pad_file_name.h"

#include "platform/utf8.h"

namespace vellantro::playback {

std::string padFileName(const std::filesystem::path& path) {
    const std::string name = path.filename().stem().string();
    return platform::isValidUtf8(name) ? name : std::string();
}

}  // namespace vellantro::playback
