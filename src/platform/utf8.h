// Strict UTF-8 <-> UTF-16 conversion and UTF-8 file paths. Text is UTF-8 inside the
// program; UTF-16 is used at Windows calls. Invalid input is an error, never replaced.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellantro::platform {

// Decodes the code point at `text[i]` and moves `i` past it. False, with `i` unchanged,
// on a malformed or truncated sequence, an overlong form, a surrogate or one above
// U+10FFFF.
bool decodeUtf8(std::string_view text, std::size_t& i, char32_t& codePoint);
// Appends the UTF-8 form of `codePoint`, a Unicode scalar value.
void appendUtf8(std::string& out, char32_t codePoint);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Raise std::system_error (std::errc::illegal_byte_sequence) on malformed input.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// A path from UTF-8 text (strict, raises as above) and back.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace vellantro::platform
