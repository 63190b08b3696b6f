// The soundboard's control side as the pad bank drives it. The implementation makes
// every call the single producer of the soundboard's command queue (the audio control
// sink does it with its mutex). Main thread.
#pragma once

#include <cstdint>

#include "playback/soundboard.h"

namespace vellantro::playback {

class SoundboardControl {
  public:
    virtual ~SoundboardControl() = default;

    // Soundboard::addSound: the id, or 0 when refused.
    virtual std::int32_t assignPad(PadId pad, SoundSource* source, SoundSettings settings,
                                   std::int32_t requestedId) = 0;
    // Soundboard::removeSound, updateSettings and play: false when refused.
    virtual bool removeSound(std::int32_t soundId) = 0;
    virtual bool updateSoundSettings(std::int32_t soundId, SoundSettings settings) = 0;
    virtual bool play(std::int32_t soundId) = 0;
};

}  // namespace vellantro::playback
