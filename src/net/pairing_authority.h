// Decides whether a phone may connect: allowed phones pass silently, blocked phones are
// refused (and logged once while they stay in a small ring), unknown phones are put to
// the user on a question thread of the authority's own, so the network thread keeps
// serving the admitted phone meanwhile. Yes and No are stored for good; "Not now"
// stores nothing. decide, answerFor and stillAllowed run on the network thread;
// cancelQuestions and resumeQuestions on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/pairing_audit.h"
#include "net/pairing_policy.h"
#include "net/pairing_prompt.h"
#include "net/trust_store.h"

namespace vellantro::net {

class PairingAuthority final : public PairingPolicy {
  public:
    static constexpr std::size_t kRecentlyBlockedCapacity = 16;
    // A new question starts at least this long after the previous one started, so a
    // burst of hellos with fresh identities raises one question, not one each.
    static constexpr std::int64_t kQuestionSpacingMs = 5000;
    // A phone whose question was put off ("Not now", or cut short by a stop) is not
    // asked again before this, however often it retries.
    static constexpr std::int64_t kAskAgainAfterMs = 30000;
    static constexpr std::size_t kHeldCapacity = 16;

    // All three outlive the authority.
    PairingAuthority(TrustStore& trustStore, PairingPrompt& prompt, PairingAudit& audit);
    ~PairingAuthority() override;
    PairingAuthority(const PairingAuthority&) = delete;
    PairingAuthority& operator=(const PairingAuthority&) = delete;

    PairingDecision decide(const Hello& hello) override;
    std::optional<PairingDecision> answerFor(std::string_view identity) override;
    bool stillAllowed(std::string_view identity) override;
    // Ends an open question (nothing stored) and waits for its thread.
    void cancelQuestions() override;
    void resumeQuestions() override;

    // Questions started since construction (for tests and diagnostics).
    std::uint64_t questionsAsked() const;

  private:
    struct Held {
        std::string identity;  // lowercase
        std::int64_t untilMs = 0;
    };

    // The question thread: asks, stores the answer, hands the decision in.
    void ask(const std::string& identity, const std::string& shownLabel,
             const std::string& auditLabel, const std::string& storedLabel);
    bool recentlyBlocked(const Hello& hello) const;
    void rememberBlocked(const Hello& hello);
    bool heldLocked(const std::string& identity, std::int64_t nowMs) const;
    void holdLocked(const std::string& identity, std::int64_t nowMs);
    void joinQuestionThread();

    TrustStore& trustStore_;
    PairingPrompt& prompt_;
    PairingAudit& audit_;
    // Network thread only.
    std::array<std::array<char, kIdentityLength>, kRecentlyBlockedCapacity> recentlyBlocked_{};
    std::size_t blockedCount_ = 0;
    std::size_t nextBlockedSlot_ = 0;

    // Guarded by mutex_: the one question and what came of it.
    mutable std::mutex mutex_;
    std::thread questionThread_;
    bool questionOpen_ = false;
    std::string questionIdentity_;  // lowercase; kept after the end until handed out
    std::optional<PairingDecision> finished_;
    std::int64_t lastQuestionStartMs_ = 0;
    bool askedBefore_ = false;
    std::array<Held, kHeldCapacity> held_{};
    std::size_t nextHeld_ = 0;
    std::uint64_t questionsAsked_ = 0;
};

}  // namespace vellantro::net
