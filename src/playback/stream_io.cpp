// Exact positioned reads on top of the platform's 64-bit seek.
#include "playback/stream_io.h"

#include <limits>

namespace vellantro::playback {

bool readAt(std::FILE* stream, std::uint64_t offset, void* out, std::size_t size) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    if (!seekStream(stream, static_cast<std::int64_t>(offset), SEEK_SET))
        return false;
    return std::fread(out, 1, size, stream) == size;
}

}  // namespace vellantro::playback
