// The platform-free part of the import's path rules.
#include <algorithm>

#include "playback/held_file.h"

namespace vellantro::playback {

ImportCode checkPathElements(const std::filesystem::path& path) {
    using Char = std::filesystem::path::value_type;
    // System calls end a path at a zero character, so the file opened would differ from the text
    // checked here.
    const auto& native = path.native();
    if (native.empty() || std::find(native.begin(), native.end(), Char{0}) != native.end()) {
        return ImportCode::Path;
    }
    // relative_path() leaves out the root, so the colon of a drive is not tested: `C:\a\b.wav`
    // yields `a` and `b.wav`.
    for (const auto& element : path.relative_path()) {
        const auto& name = element.native();
        if (name.empty())
            return ImportCode::Path;  // a trailing separator
        if (name == std::filesystem::path::string_type(1, Char('.')) ||
            name == std::filesystem::path::string_type(2, Char('.'))) {
            return ImportCode::Path;
        }
        // Win32 strips trailing dots and spaces, so `b.wav.` would otherwise open `b.wav`.
        const Char last = name.back();
        if (last == Char('.') || last == Char(' '))
            return ImportCode::Path;
        // On NTFS a colon selects an alternate data stream of the file.
        for (const Char c : name) {
            if (c == Char(':') || c == Char('*') || c == Char('?') || c == Char('"')) {
                return ImportCode::Path;
            }
        }
    }
    return ImportCode::Ok;
}

}  // namespace vellantro::playback
