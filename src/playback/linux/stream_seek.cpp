// 64-bit seek and tell on Linux (off_t is 64-bit on every target we build).
#include <sys/types.h>

#include <cstdio>

#include "playback/stream_io.h"

namespace vellantro::playback {

bool seekStream(std::FILE* stream, std::int64_t offset, int origin) {
    return fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellStream(std::FILE* stream) {
    return ftello(stream);
}

}  // namespace vellantro::playback
