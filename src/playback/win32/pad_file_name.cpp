// Pad names on Windows: "name.wav:stream" names an alternate data stream of name.wav.
#include "playback/pad_file_name.h"

#include <system_error>

#include "platform/utf8.h"

namespace vellantro::playback {

std::string padFileName(const std::filesystem::path& path) {
    std::wstring name = path.filename().wstring();
    if (const auto colon = name.find(L':'); colon != std::wstring::npos) {
        name.resize(colon);
    }
    const std::wstring stem = std::filesystem::path(name).stem().wstring();
    try {
        return platform::utf16ToUtf8(std::u16string(stem.begin(), stem.end()));
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace vellantro::playback
