// Portable half of atomic replacement; the durable move is per platform (replace_file).
#include "platform/atomic_file.h"

#include <fstream>
#include <system_error>

namespace vellantro::platform {

// Writes the new bytes to a ".tmp" file beside the target and then moves it into place, so a
// failed write leaves the old contents alone.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path tmp = temporaryPathFor(target);
    std::error_code ec;
    {
        // Truncation discards whatever an interrupted save left under this name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out.good()) {
            out.close();
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    // The stream was closed at the end of the block above, since Windows can refuse to move an
    // open file.
    if (!replaceFile(tmp, target)) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace vellantro::platform
