// One second of a sound as 48 kHz mono float, converted on its own from a stretch of
// source that reaches a little before and after it, so that any second can be made
// at any time and joins its neighbours without a seam. Importing thread or the
// streaming worker; allocates its working buffers per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "playback/sound_decoder.h"
#include "playback/sound_info.h"

namespace vellantro::playback {

// Source frames of context on each side of a second at `sampleRate`: a multiple of the
// frames after which source and 48 kHz samples line up again.
std::uint64_t conversionContextFrames(std::uint32_t sampleRate);

// Converts second `k` of the sound described by `info` (decoded by `decoder`, which is
// open) into `out` (capacity `capacity` floats). `written` = min(capacity, what is left
// of the sound at 48 kHz from k × 48000), 0 past the end. False on any decode or
// resampler failure; `out` is then unspecified.
bool convertSecond(SoundDecoder& decoder, const SoundInfo& info, std::uint64_t k, float* out,
                   std::size_t capacity, std::size_t& written);

}  // namespace vellantro::playback
