// Pairing decisions over the trust store, the prompt and the audit (network thread).
#include "net/pairing_authority.h"

#include <algorithm>

#include "net/pairing_text.h"

namespace vellantro::net {

namespace {

PairingDecision decision(PairingCode code, bool prompted) {
    PairingDecision d;
    d.code = static_cast<std::uint8_t>(code);
    d.prompted = prompted ? 1 : 0;
    d.allowed = code == PairingCode::Approved ? 1 : 0;
    return d;
}

// A label that spells out the identity would put the identity into the log and the
// question; it is shown as no label at all.
std::string displayLabel(const Hello& hello) {
    std::string escaped = escapePairingLabel(hello.labelText());
    const std::string identity = lowerHexIdentity(hello.identityText());
    if (lowerHexIdentity(escaped).find(identity) != std::string::npos) {
        escaped.clear();
    }
    return escaped;
}

}  // namespace

PairingAuthority::PairingAuthority(TrustStore& trustStore, PairingPrompt& prompt,
                                   PairingAudit& audit)
    : trustStore_(trustStore), prompt_(prompt), audit_(audit) {}

bool PairingAuthority::isUnknown(const Hello& hello) {
    return trustStore_.state() == TrustState::Usable &&
           trustStore_.lookup(hello.identityText()) == TrustStatus::Unknown;
}

PairingDecision PairingAuthority::decide(const Hello& hello) {
    const std::string label = displayLabel(hello);
    if (trustStore_.state() != TrustState::Usable) {
        audit_.record(AuditKind::StoreUnavailable, label);
        return decision(PairingCode::StoreUnavailable, false);
    }
    switch (trustStore_.lookup(hello.identityText())) {
        case TrustStatus::Allowed:
            return decision(PairingCode::Approved, false);
        case TrustStatus::Blocked:
            if (!recentlyBlocked(hello)) {
                rememberBlocked(hello);
                audit_.record(AuditKind::Blocked, label);
            }
            return decision(PairingCode::Blocked, false);
        case TrustStatus::Unavailable:
            audit_.record(AuditKind::StoreUnavailable, label);
            return decision(PairingCode::StoreUnavailable, false);
        case TrustStatus::Unknown:
            break;
    }
    const PairingAnswer answer = prompt_.ask(label);
    if (answer == PairingAnswer::Cancelled) {
        // Nobody answered: the phone stays unknown and is asked about next time.
        audit_.record(AuditKind::Cancelled, label);
        return decision(PairingCode::RejectedByUser, true);
    }
    const bool refused = answer == PairingAnswer::Refused;
    if (!trustStore_.set(hello.identityText(),
                         refused ? TrustStatus::Blocked : TrustStatus::Allowed)) {
        audit_.record(AuditKind::StoreUnavailable, label);
        return decision(PairingCode::StoreUnavailable, true);
    }
    audit_.record(refused ? AuditKind::Rejected : AuditKind::Approved, label);
    return decision(refused ? PairingCode::RejectedByUser : PairingCode::Approved, true);
}

void PairingAuthority::cancelQuestions() {
    prompt_.cancel();
}

void PairingAuthority::resumeQuestions() {
    prompt_.resume();
}

bool PairingAuthority::recentlyBlocked(const Hello& hello) const {
    return std::any_of(recentlyBlocked_.begin(), recentlyBlocked_.begin() + blockedCount_,
                       [&](const auto& id) { return id == hello.identity; });
}

void PairingAuthority::rememberBlocked(const Hello& hello) {
    recentlyBlocked_[nextBlockedSlot_] = hello.identity;
    nextBlockedSlot_ = (nextBlockedSlot_ + 1) % kRecentlyBlockedCapacity;
    blockedCount_ = std::min(blockedCount_ + 1, kRecentlyBlockedCapacity);
}

}  // namespace vellantro::net
