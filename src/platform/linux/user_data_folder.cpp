// $XDG_DATA_HOME/vellantro, with ~/.local/share as the base when XDG_DATA_HOME is unset.
#include <cstdlib>
#include <system_error>

#include "platform/home_folder.h"
#include "platform/user_data_folder.h"

namespace vellantro::platform {

namespace {

std::filesystem::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid for XDG base folders and are ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const std::filesystem::path home = homeFolder();
    if (home.empty()) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "XDG_DATA_HOME");
    }
    return home / ".local" / "share";
}

}  // namespace

std::filesystem::path userDataFolder() {
    std::filesystem::path folder = dataHome() / "vellantro";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("create_directories", folder, ec);
    }
    return folder;
}

}  // namespace vellantro::platform
