// The per-session rule for audio datagrams: type, size, strictly rising sequence, and a
// timestamp that follows the previous datagram exactly when no datagram was lost.
// Guarded by the transport mutex; reset at every admission and close.
#pragma once

#include <cstdint>

#include "net/protocol.h"

namespace vellantro::net {

class AudioSequenceCheck {
  public:
    // True (and remembered) for an acceptable audio frame header.
    bool accept(const FrameHeader& header);
    void reset() { havePrevious_ = false; }

  private:
    bool havePrevious_ = false;
    std::uint32_t lastSequence_ = 0;
    std::uint32_t lastTimestamp_ = 0;
    std::uint16_t lastLength_ = 0;
};

}  // namespace vellantro::net
