// How the transport hands accepted ControlState changes to the audio side. Called on
// the network thread, the UI thread or the hotkey thread, always with the transport
// mutex held: an implementation may take its own mutex inside but must never call back
// into the transport. Neither call may block for long.
#pragma once

#include <cstdint>

#include "net/protocol.h"

namespace vellantro::net {

class ControlActionSink {
  public:
    virtual ~ControlActionSink() = default;

    // Applies `action` (0 whole state, 1 mute toggle, 2 effects toggle, 3..5 favourites)
    // whose result would be `state`. False refuses it: the state stays as it was.
    virtual bool apply(std::uint8_t action, const ControlState& state) = 0;

    // Favourite slot `index` (0..2) now plays the sound `soundId`. False refuses it.
    virtual bool setFavourite(std::uint32_t index, std::int32_t soundId) = 0;
};

}  // namespace vellantro::net
