// A playable sound as the soundboard sees it: 48 kHz mono frames read by position.
// Every operation is called only by Soundboard::render on the cable audio thread: an
// implementation must not allocate, lock or block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellantro::playback {

class SoundSource {
  public:
    virtual ~SoundSource() = default;
    // Writes up to out.size() frames from 48 kHz frame `position`; returns the count.
    virtual std::size_t read(std::uint64_t position, std::span<float> out) = 0;
    // True when the sound has nothing more at or after `position`.
    virtual bool finished(std::uint64_t position) = 0;
    // The linear gain that brings the sound to the pads' common loudness.
    virtual float loudnessGain() { return 1.0f; }
};

}  // namespace vellantro::playback
