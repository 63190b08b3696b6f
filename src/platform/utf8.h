// Strict UTF-8 <-> UTF-16 conversion and UTF-8 file paths. Text is UTF-8 inside the
// program; UTF-16 is used at Windows calls. Invalid input is an error, never replaced.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellantro::platform {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Raise std::system_error (std::errc::illegal_byte_sequence) on malformed input.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// A path from UTF-8 text (strict, raises as above) and back.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace vellantro::platform
