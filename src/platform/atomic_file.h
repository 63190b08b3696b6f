// Whole-file replacement that never leaves a half-written target: the bytes go to
// "<target>.tmp", are flushed to disk, and the temporary file is moved onto the target
// (replace-existing, write-through). Any thread; blocking file I/O.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellantro::platform {

// Moves `from` onto `to`, replacing an existing file, and makes the move durable.
// Returns false (and leaves both files as they were) when the move fails, for example
// because `to` is a folder.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `target` + ".tmp", flushes it and replaces `target` with it.
// On failure returns false, deletes the temporary file if it was created, and leaves
// the old target untouched. Never throws for file-system problems.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The temporary name used by writeFileAtomically: `target` with ".tmp" appended.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target);

}  // namespace vellantro::platform
