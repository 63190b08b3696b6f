// Turns the bytes of the TCP control connection back into frames, skipping garbage one
// byte at a time until the next "AV" + version 1. Network thread only; its buffer is a
// fixed member, so steady-state receiving allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "net/protocol.h"

namespace vellantro::net {

class StreamReassembler {
  public:
    static constexpr std::size_t kCapacityBytes = kMaxFrameBytes;

    // Appends a received chunk. When it does not fit even after the unread bytes are
    // moved to the front (or alone exceeds the capacity) the whole backlog and the chunk
    // are dropped and false is returned; the connection stays usable.
    bool append(const std::uint8_t* bytes, std::size_t count);

    // Extracts the next complete frame. The payload points into the buffer and stays
    // valid until the next append or clear. False when more data is needed.
    bool next(Frame& out);

    void clear();
    std::size_t buffered() const { return writeOffset_ - readOffset_; }

  private:
    std::array<std::uint8_t, kCapacityBytes> buffer_{};
    std::size_t readOffset_ = 0;
    std::size_t writeOffset_ = 0;
};

}  // namespace vellantro::net
