// The record of pairing decisions. Called on the network thread and the pairing
// question thread; an implementation must
// not throw (a failure to record is contained and counted).
#pragma once

#include <cstdint>
#include <string_view>

namespace vellantro::net {

enum class AuditKind : std::uint8_t {
    Approved = 0,
    Rejected = 1,
    Blocked = 2,
    StoreUnavailable = 3,
    Cancelled = 4,  // the question ended unanswered because the host stopped
    NotNow = 5,     // the user put the question off; nothing was stored
};

class PairingAudit {
  public:
    virtual ~PairingAudit() = default;
    // `label` is escaped or empty.
    virtual void record(AuditKind kind, std::string_view label) = 0;
};

}  // namespace vellantro::net
