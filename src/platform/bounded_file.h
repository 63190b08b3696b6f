// Reading a small per-user file whole, with a size limit, so a file that is huge (or grows
// while it is read) is refused instead of filling memory. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellantro::platform {

enum class BoundedRead : std::uint8_t {
    Read,        // `bytes` holds the whole file
    Missing,     // no file at the path
    TooLarge,    // more than the limit
    Unreadable,  // exists but cannot be read (permissions, I/O error, not a file)
};

// "read", "missing", "too large", "unreadable".
std::string_view boundedReadName(BoundedRead result);

// Reads the file at `path` into `bytes` when it holds at most `maxBytes`; `bytes` is
// empty on every other result.
[[nodiscard]] BoundedRead readBoundedFile(const std::filesystem::path& path, std::size_t maxBytes,
                                          std::string& bytes);

}  // namespace vellantro::platform
