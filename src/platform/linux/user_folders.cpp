// XDG user folders: the user-dirs.dirs file, then the usual names. Any thread.
#include "platform/linux/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/home_folder.h"

namespace vellantro::platform {
namespace {

// Upper limit on how much of user-dirs.dirs is read; text beyond it is ignored.
constexpr std::size_t kMaxUserDirsBytes = 16384;

// Follows the XDG rule that a relative XDG_CONFIG_HOME is ignored. Empty when there is neither
// that variable nor a home folder, and userFolder then skips the file.
std::filesystem::path configFolder(const std::filesystem::path& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return home.empty() ? std::filesystem::path() : home / ".config";
}

// Empty for any other kind, which leaves userFolder without a fallback for it.
std::string_view usualName(std::string_view kind) {
    if (kind == "MUSIC") {
        return "Music";
    }
    if (kind == "DESKTOP") {
        return "Desktop";
    }
    if (kind == "DOWNLOAD") {
        return "Downloads";
    }
    return {};
}

}  // namespace

std::filesystem::path parseUserDirsLine(std::string_view text, std::string_view kind,
                                        const std::filesystem::path& home) {
    // The key includes the opening quote, so for "MUSIC" a line must start with XDG_MUSIC_DIR=" in
    // its first column; comments and indented lines do not match.
    const std::string key = "XDG_" + std::string(kind) + "_DIR=\"";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The size test keeps the opening quote from also passing as the closing one. Without it,
        // a line that ends right after the key would make the length below wrap around.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value(line.substr(key.size(), line.size() - key.size() - 1));
        if (value.starts_with("$HOME")) {
            if (home.empty()) {
                return {};
            }
            value = home.string() + value.substr(5);
        }
        // The first well-formed line for the kind decides, even when its value is unusable; later
        // lines are not tried.
        return !value.empty() && value[0] == '/' ? std::filesystem::path(value)
                                                 : std::filesystem::path();
    }
    return {};
}

std::filesystem::path userFolder(std::string_view kind) {
    const std::filesystem::path home = homeFolder();
    std::filesystem::path folder;
    const std::filesystem::path config = configFolder(home);
    if (!config.empty()) {
        std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
        std::string text;
        if (in) {
            text.resize(kMaxUserDirsBytes);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            // A file shorter than the buffer ends the read with the stream in a failed state, yet
            // gcount still holds the number of bytes that arrived.
            text.resize(static_cast<std::size_t>(in.gcount()));
        }
        folder = parseUserDirsLine(text, kind, home);
    }
    if (folder.empty() && !home.empty() && !usualName(kind).empty()) {
        folder = home / usualName(kind);
    }
    std::error_code error;
    // A configured folder that does not exist gives an empty result; the usual name is not tried
    // in its place. The error_code overloads return false on failure instead of throwing.
    if (folder.empty() || !std::filesystem::is_directory(folder, error) ||
        std::filesystem::equivalent(folder, home, error)) {
        return {};
    }
    return folder;
}

}  // namespace vellantro::platform
