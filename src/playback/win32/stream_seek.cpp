// 64-bit seek and tell on Windows through the CRT's _fseeki64 / _ftelli64.
#include <cstdio>

#include "playback/stream_io.h"

namespace vellantro::playback {

bool seekStream(std::FILE* stream, std::int64_t offset, int origin) {
    return _fseeki64(stream, offset, origin) == 0;
}

std::int64_t tellStream(std::FILE* stream) {
    return _ftelli64(stream);
}

}  // namespace vellantro::playback
