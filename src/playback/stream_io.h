// Exact reads and 64-bit seeks on a C file stream, the form in which every sound file
// is read (probes, decoders). Used by whichever thread owns the stream at the time.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vellantro::playback {

// Seeks to `offset` from `origin` (SEEK_SET, SEEK_CUR or SEEK_END); false on failure.
bool seekStream(std::FILE* stream, std::int64_t offset, int origin);

// The current position, or -1 on failure.
std::int64_t tellStream(std::FILE* stream);

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool readAt(std::FILE* stream, std::uint64_t offset, void* out, std::size_t size);

}  // namespace vellantro::playback
