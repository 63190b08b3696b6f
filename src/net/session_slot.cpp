// Admission of one phone at a time (network thread, under the transport mutex).
#include "net/session_slot.h"

#include <algorithm>

namespace vellantro::net {

// Only refusals reach this, so lastRefusal_ keeps its old code after a later success.
std::uint8_t SessionSlot::refuse(HelloResult code) {
    ++refused_;
    lastRefusal_ = static_cast<std::uint8_t>(code);
    return lastRefusal_;
}

std::uint8_t SessionSlot::admit(std::string_view identity, std::uint32_t peerAddress,
                                std::uint16_t peerPort, bool protocolCurrent,
                                const StreamFormat& format, std::uint64_t& sessionId) {
    if (!isValidIdentity(identity)) {
        return refuse(HelloResult::RefusedMalformedIdentity);
    }
    if (!protocolCurrent) {
        return refuse(HelloResult::RefusedProtocolVersion);
    }
    if (!isSupportedFormat(format)) {
        return refuse(HelloResult::RefusedStreamFormat);
    }
    // Tested last, so a phone with a bad format gets that code even while the slot is taken. The
    // holder's own identity is refused too until release().
    if (sessionId_ != 0) {
        return refuse(HelloResult::RefusedSessionBusy);
    }
    // isValidIdentity admits exactly 36 characters, which is the size of identity_.
    std::copy(identity.begin(), identity.end(), identity_.begin());
    peerAddress_ = peerAddress;
    peerPort_ = peerPort;
    // Ids are not reused: after session 1 ends the next is 2, so a late release(1) cannot free it.
    sessionId_ = nextSessionId_++;
    ++admitted_;
    sessionId = sessionId_;
    return static_cast<std::uint8_t>(HelloResult::Accepted);
}

void SessionSlot::release(std::uint64_t sessionId) {
    if (sessionId == 0 || sessionId != sessionId_) {
        return;
    }
    sessionId_ = 0;
    identity_.fill('\0');
    peerAddress_ = 0;
    peerPort_ = 0;
}

}  // namespace vellantro::net
