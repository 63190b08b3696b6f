// Decides whether a phone may connect: allowed phones pass silently, blocked phones are
// refused (and logged once while they stay in a small ring), unknown phones are put to
// the user once and the answer is stored for good. Network thread only, no lock.
#pragma once

#include <array>
#include <cstddef>

#include "net/pairing_audit.h"
#include "net/pairing_policy.h"
#include "net/pairing_prompt.h"
#include "net/trust_store.h"

namespace vellantro::net {

class PairingAuthority final : public PairingPolicy {
  public:
    static constexpr std::size_t kRecentlyBlockedCapacity = 16;

    // All three outlive the authority.
    PairingAuthority(TrustStore& trustStore, PairingPrompt& prompt, PairingAudit& audit);

    bool isUnknown(const Hello& hello) override;
    PairingDecision decide(const Hello& hello) override;
    void cancelQuestions() override;
    void resumeQuestions() override;

  private:
    bool recentlyBlocked(const Hello& hello) const;
    void rememberBlocked(const Hello& hello);

    TrustStore& trustStore_;
    PairingPrompt& prompt_;
    PairingAudit& audit_;
    std::array<std::array<char, kIdentityLength>, kRecentlyBlockedCapacity> recentlyBlocked_{};
    std::size_t blockedCount_ = 0;
    std::size_t nextBlockedSlot_ = 0;
};

}  // namespace vellantro::net
