// The one admitted phone of a transport: its identity, address and session id, and the
// admission counters. Guarded by the transport mutex; no lock of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "net/protocol.h"

namespace vellantro::net {

class SessionSlot {
  public:
    // Checks in order: identity rule (6), protocol current (4), stream format (5), slot
    // free (3). On success stores the phone, assigns the next session id (from 1) into
    // `sessionId` and returns 0; a refusal counts and remembers its code.
    std::uint8_t admit(std::string_view identity, std::uint32_t peerAddress, std::uint16_t peerPort,
                       bool protocolCurrent, const StreamFormat& format, std::uint64_t& sessionId);

    // Frees the slot if it still holds `sessionId`.
    void release(std::uint64_t sessionId);

    bool active() const { return sessionId_ != 0; }
    std::uint64_t sessionId() const { return sessionId_; }
    std::uint32_t peerAddress() const { return peerAddress_; }
    std::uint16_t peerPort() const { return peerPort_; }
    std::string_view identity() const { return {identity_.data(), identity_.size()}; }
    std::uint64_t admitted() const { return admitted_; }
    std::uint64_t refused() const { return refused_; }
    std::uint8_t lastRefusal() const { return lastRefusal_; }

  private:
    std::uint8_t refuse(HelloResult code);

    std::array<char, kIdentityLength> identity_{};
    std::uint32_t peerAddress_ = 0;
    std::uint16_t peerPort_ = 0;
    std::uint64_t sessionId_ = 0;
    std::uint64_t nextSessionId_ = 1;
    std::uint64_t admitted_ = 0;
    std::uint64_t refused_ = 0;
    std::uint8_t lastRefusal_ = 0;
};

}  // namespace vellantro::net
