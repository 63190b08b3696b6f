// Result codes, formats, tiers and the probed description of an imported sound.
// Plain values shared by the probes, the decoders and the library (main thread).
#pragma once

#include <cstdint>

#include "core/message_key.h"

namespace vellantro::playback {

enum class ImportCode : std::uint8_t {
    Ok = 0,
    Corrupt = 1,
    Unsupported = 2,
    Flac = 3,
    TooLong = 4,
    TooLarge = 5,
    Budget = 6,
    Path = 7,
    Busy = 8,
    Full = 9,
    NotLocal = 10,  // a cloud file whose data is not on this computer yet
};

enum class SoundFormat : std::uint8_t { Wav = 0, Mp3 = 1, Ogg = 2 };

enum class SoundTier : std::uint8_t { Memory = 0, Streaming = 1 };

struct SoundInfo {
    SoundFormat format = SoundFormat::Wav;
    SoundTier tier = SoundTier::Memory;
    std::uint32_t sampleRate = 0;  // Hz
    std::uint32_t channels = 0;    // 1 or 2
    std::uint64_t frames = 0;      // length at the source rate
};

constexpr std::uint32_t kOutputRateHz = 48000;
constexpr std::uint64_t kMaxFileBytes = 100000000;
constexpr std::uint32_t kMinSampleRateHz = 8000;
constexpr std::uint32_t kMaxSampleRateHz = 192000;
constexpr std::uint64_t kMaxSeconds = 600;
constexpr std::uint64_t kStreamingFromSeconds = 30;

// The sound's length at 48 kHz: frames × 48000 / sampleRate, rounded down.
constexpr std::uint64_t length48kOf(const SoundInfo& info) {
    return info.sampleRate == 0 ? 0 : info.frames * kOutputRateHz / info.sampleRate;
}

core::MessageKey messageKeyOf(ImportCode code);
core::MessageKey messageKeyOf(SoundFormat format);
core::MessageKey messageKeyOf(SoundTier tier);

}  // namespace vellantro::playback
