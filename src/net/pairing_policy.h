// The pairing decision the control protocol asks for on every hello of a connection
// without a session. Network thread only; decide may block while the user is asked.
#pragma once

#include <cstdint>

#include "net/protocol.h"

namespace vellantro::net {

enum class PairingCode : std::uint8_t {
    Approved = 0,
    RejectedByUser = 1,
    Blocked = 2,
    StoreUnavailable = 3,
};

struct PairingDecision {
    std::uint8_t code = static_cast<std::uint8_t>(PairingCode::StoreUnavailable);
    std::uint8_t prompted = 0;  // 1 when the user was asked
    std::uint8_t allowed = 0;   // 1 only for an approval

    // Only an approval with allowed set admits the phone.
    bool admits() const {
        return code == static_cast<std::uint8_t>(PairingCode::Approved) && allowed != 0;
    }
};

class PairingPolicy {
  public:
    virtual ~PairingPolicy() = default;
    // True when the phone is unknown, so that the user will be asked: the protocol then
    // answers "pending_user_decision" before calling decide.
    virtual bool isUnknown(const Hello& hello) = 0;
    virtual PairingDecision decide(const Hello& hello) = 0;
    // Any thread: an open question ends unanswered (nothing is stored for that phone)
    // and later ones too, until resumeQuestions. The transport calls these on stop and
    // start so that no question can keep its network thread from ending.
    virtual void cancelQuestions() = 0;
    virtual void resumeQuestions() = 0;
};

}  // namespace vellantro::net
