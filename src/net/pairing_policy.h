// The pairing decision the control protocol asks for on every hello of a connection
// without a session. Every operation returns at once: a question to the user runs
// elsewhere, and the network thread collects its answer with answerFor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/protocol.h"

namespace vellantro::net {

enum class PairingCode : std::uint8_t {
    Approved = 0,
    RejectedByUser = 1,
    Blocked = 2,
    StoreUnavailable = 3,
    Asking = 4,        // the user is being asked about this phone; collect with answerFor
    QuestionBusy = 5,  // not asked now (another question is open or questions come too fast)
};

const char* pairingCodeName(PairingCode code);

struct PairingDecision {
    std::uint8_t code = static_cast<std::uint8_t>(PairingCode::StoreUnavailable);
    std::uint8_t prompted = 0;  // 1 when the user was asked
    std::uint8_t allowed = 0;   // 1 only for an approval

    PairingCode kind() const { return static_cast<PairingCode>(code); }
    // Only an approval with allowed set admits the phone.
    bool admits() const { return kind() == PairingCode::Approved && allowed != 0; }
};

class PairingPolicy {
  public:
    virtual ~PairingPolicy() = default;
    // Network thread. Never blocks: an unknown phone is answered Asking (the question
    // is open now) or QuestionBusy.
    virtual PairingDecision decide(const Hello& hello) = 0;
    // Network thread: the final decision once the question about `identity` has ended,
    // handed out once; nothing while it is open or when no question was about it.
    virtual std::optional<PairingDecision> answerFor(std::string_view identity) = 0;
    // Network thread, while a phone streams: false once the user no longer allows it.
    virtual bool stillAllowed(std::string_view identity) = 0;
    // Any thread: an open question ends unanswered (nothing is stored for that phone)
    // and later ones too, until resumeQuestions. The transport calls these on stop and
    // start so that no question outlives its network thread.
    virtual void cancelQuestions() = 0;
    virtual void resumeQuestions() = 0;
};

}  // namespace vellantro::net
