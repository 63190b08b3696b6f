// Format probes: walk a sound file's whole container structure before any decoder
// sees it and derive its rate, channels and exact length. Main thread (import) or the
// streaming worker (reopening a WAV decoder). Every read fault counts as corruption.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "playback/sound_info.h"

namespace vellantro::playback {

// Where the samples of a verified WAV file are and how they are encoded.
struct WavLayout {
    std::uint64_t dataOffset = 0;  // first byte of the "data" chunk's samples
    std::uint16_t encoding = 0;    // 1 integer PCM, 3 IEEE float
    std::uint16_t bitsPerSample = 0;
    std::uint16_t blockAlign = 0;  // bytes per frame
};

// The probes read `stream`, a file of `size` bytes, and return Ok (filling sampleRate,
// channels and frames of `info`) or the failing code. They allocate at most one fixed
// buffer (one Ogg page, one MP3 frame).
ImportCode probeWav(std::FILE* stream, std::uint64_t size, SoundInfo& info,
                    WavLayout* layout = nullptr);
ImportCode probeMp3(std::FILE* stream, std::uint64_t size, SoundInfo& info);
ImportCode probeOgg(std::FILE* stream, std::uint64_t size, SoundInfo& info);

// True when the first frame of an MP3 file carries a Xing/Info header with a LAME
// extension (encoder delay and padding). Only then is the decoder's gapless trim the
// probe's: without it the probe counts every sample of every audio frame.
bool mp3HasEncoderTrim(std::FILE* stream, std::uint64_t size);

// The lower-cased extension of the path's last element (".wav"), or empty.
std::string soundExtensionOf(const std::filesystem::path& path);

// The whole probe of an import: size limit, FLAC refusal, the format by extension, its
// probe, then the rate, channel and length limits and the tier. Fills `info` on Ok.
ImportCode probeSound(std::FILE* stream, std::uint64_t size, const std::filesystem::path& path,
                      SoundInfo& info);

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, initial 0, MSB first, no final
// inversion. `crc` carries a running value across calls.
std::uint32_t oggCrc(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace vellantro::playback
