// The user's well-known folders on Linux as the XDG user-dirs configuration names them
// ("~/.config/user-dirs.dirs": XDG_MUSIC_DIR="$HOME/Music" and so on), for the studio's
// file chooser. Any thread (reads the environment and one small file).
#pragma once

#include <filesystem>
#include <string_view>

namespace vellantro::platform {

// The folder configured for `kind` ("MUSIC", "DESKTOP", "DOWNLOAD", ...), else the
// usual English name under the home folder ("Music", "Desktop", "Downloads"). Empty when
// that folder does not exist or is the home folder itself (user-dirs' way of saying
// "none").
std::filesystem::path userFolder(std::string_view kind);

// The value of `kind`'s line in the text of a user-dirs.dirs file with "$HOME" replaced
// by `home`; empty when the text has no such line or its value is not an absolute path.
std::filesystem::path parseUserDirsLine(std::string_view text, std::string_view kind,
                                        const std::filesystem::path& home);

}  // namespace vellantro::platform
