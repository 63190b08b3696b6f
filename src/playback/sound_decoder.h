// Decodes one probed sound file into interleaved float samples: our own reader for
// WAV, libmpg123 for MP3 (gapless), libvorbisfile for Ogg Vorbis, all reading the
// sound's own buffered file stream. One thread at a time: the importing thread until
// the sound is published, then the streaming worker only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "playback/sound_info.h"

namespace vellantro::playback {

class SoundDecoder {
  public:
    // `stream` (a file of `fileSize` bytes) must outlive the decoder.
    SoundDecoder(std::FILE* stream, std::uint64_t fileSize);
    ~SoundDecoder();
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    // (Re)opens the decoder at the start of the file for a sound the probe accepted with
    // `info`; false when the library refuses it or reports another rate or layout.
    bool open(const SoundInfo& info);

    // Fills `buffer` with up to `n` interleaved samples (n / channels frames), fewer only
    // at the end of the sound; `written` is a multiple of channels. False on a decoder
    // or stream error and on any non-finite sample.
    bool decode(float* buffer, std::size_t n, std::uint32_t channels, std::size_t& written);

    // Moves to source frame `frame`; false on failure.
    bool seek(std::uint64_t frame);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::playback
