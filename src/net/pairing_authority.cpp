// Pairing decisions over the trust store, the prompt and the audit; the question to the
// user runs on a thread of its own (one question at a time).
#include "net/pairing_authority.h"

#include <algorithm>
#include <chrono>

#include "net/pairing_text.h"
#include "platform/thread_name.h"

namespace vellantro::net {

namespace {

// Derives `allowed` from the code, so the two fields that PairingDecision::admits checks cannot
// disagree in a decision built here.
PairingDecision decision(PairingCode code, bool prompted) {
    PairingDecision d;
    d.code = static_cast<std::uint8_t>(code);
    d.prompted = prompted ? 1 : 0;
    d.allowed = code == PairingCode::Approved ? 1 : 0;
    return d;
}

// For spacing and holds: this clock never jumps when the system time is changed. Its values mean
// nothing outside this run, so they are not passed to the store.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A label that spells out the identity would put the identity into the log and the
// question; it is treated as no label at all.
bool spellsIdentity(const Hello& hello) {
    // Escaping leaves hex digits and hyphens as they are, so an identity inside the label survives
    // it. Both sides go through lowerHexIdentity to be compared in one form, and a match anywhere
    // in the label counts.
    const std::string escaped = escapePairingLabel(hello.labelText());
    return lowerHexIdentity(escaped).find(lowerHexIdentity(hello.identityText())) !=
           std::string::npos;
}

}  // namespace

const char* pairingCodeName(PairingCode code) {
    switch (code) {
        case PairingCode::Approved:
            return "approved";
        case PairingCode::RejectedByUser:
            return "rejected_by_user";
        case PairingCode::Blocked:
            return "blocked";
        case PairingCode::StoreUnavailable:
            return "store_unavailable";
        case PairingCode::Asking:
            return "asking";
        case PairingCode::QuestionBusy:
            return "question_busy";
    }
    // Reached only by a value outside the enumerators, such as one cast from a raw byte.
    return "unknown";
}

PairingAuthority::PairingAuthority(TrustStore& trustStore, PairingPrompt& prompt,
                                   PairingAudit& audit)
    : trustStore_(trustStore), prompt_(prompt), audit_(audit) {}

PairingAuthority::~PairingAuthority() {
    // The question thread uses this object, and destroying a std::thread that is still joinable
    // ends the process, so it is joined before the members go.
    cancelQuestions();
}

// Settles what the store already knows first, and only an unknown phone gets as far as the
// question. There the result is Asking or QuestionBusy; the final decision comes later through
// answerFor.
PairingDecision PairingAuthority::decide(const Hello& hello) {
    const bool hideLabel = spellsIdentity(hello);
    const std::string auditLabel =
        hideLabel ? std::string() : escapePairingLabel(hello.labelText());
    const std::string_view identity = hello.identityText();
    if (trustStore_.state() != TrustState::Usable) {
        audit_.record(AuditKind::StoreUnavailable, auditLabel);
        return decision(PairingCode::StoreUnavailable, false);
    }
    const std::string storedLabel = hideLabel ? std::string() : std::string(hello.labelText());
    switch (trustStore_.lookup(identity)) {
        case TrustStatus::Allowed:
            trustStore_.noteSeen(identity, storedLabel, unixSeconds());
            return decision(PairingCode::Approved, false);
        case TrustStatus::Blocked:
            trustStore_.noteSeen(identity, storedLabel, unixSeconds());
            // A blocked phone that keeps retrying is audited once while it stays in the ring, but
            // it is refused and noted as seen each time.
            if (!recentlyBlocked(hello)) {
                rememberBlocked(hello);
                audit_.record(AuditKind::Blocked, auditLabel);
            }
            return decision(PairingCode::Blocked, false);
        case TrustStatus::Unavailable:
            audit_.record(AuditKind::StoreUnavailable, auditLabel);
            return decision(PairingCode::StoreUnavailable, false);
        case TrustStatus::Unknown:
            break;
    }
    const std::string lowered = lowerHexIdentity(identity);
    const std::int64_t now = steadyMs();
    {
        std::lock_guard lock(mutex_);
        // A retry from the phone being asked about gets Asking; a different phone gets
        // QuestionBusy.
        if (questionOpen_) {
            return decision(
                lowered == questionIdentity_ ? PairingCode::Asking : PairingCode::QuestionBusy,
                false);
        }
        // Spacing is measured from the start of the last question, not its end: one started at 0
        // ms and answered at 1000 ms still holds off the next until 5000 ms.
        if (heldLocked(lowered, now) ||
            (askedBefore_ && now - lastQuestionStartMs_ < kQuestionSpacingMs)) {
            return decision(PairingCode::QuestionBusy, false);
        }
    }
    // The previous question's thread has ended (its question is closed): reap it first.
    joinQuestionThread();
    // The lock was released for the join because the ending thread needs mutex_ to hand in its
    // result. The join itself is needed because assigning to a joinable std::thread ends the
    // process.
    std::lock_guard lock(mutex_);
    questionOpen_ = true;
    questionIdentity_ = lowered;
    // Drops an answer nobody collected. Left in place, it would be handed out by answerFor under
    // the new questionIdentity_.
    finished_.reset();
    askedBefore_ = true;
    lastQuestionStartMs_ = now;
    ++questionsAsked_;
    std::string shown = hideLabel ? std::string() : displayPairingLabel(hello.labelText());
    // The strings are captured by value because `hello` and these locals may be gone while the
    // user is still thinking. However quickly the answer comes, the thread cannot hand it in until
    // this function releases mutex_.
    questionThread_ =
        std::thread([this, lowered, shown = std::move(shown), auditLabel, storedLabel] {
            platform::setCurrentThreadName("pairing");
            ask(lowered, shown, auditLabel, storedLabel);
        });
    return decision(PairingCode::Asking, false);
}

void PairingAuthority::ask(const std::string& identity, const std::string& shownLabel,
                           const std::string& auditLabel, const std::string& storedLabel) {
    // Waits for the user without holding mutex_, so decide and answerFor stay responsive on the
    // network thread.
    const PairingAnswer answer = prompt_.ask(shownLabel);
    PairingDecision result;
    switch (answer) {
        case PairingAnswer::Cancelled:
            // Nobody answered: the phone stays unknown and is asked about next time.
            audit_.record(AuditKind::Cancelled, auditLabel);
            result = decision(PairingCode::RejectedByUser, true);
            break;
        case PairingAnswer::NotNow:
            audit_.record(AuditKind::NotNow, auditLabel);
            result = decision(PairingCode::RejectedByUser, true);
            break;
        case PairingAnswer::Approved:
        case PairingAnswer::Refused: {
            const bool refused = answer == PairingAnswer::Refused;
            // The answer counts only once it is stored: if set fails, even a Yes ends as
            // StoreUnavailable and the phone is not admitted.
            if (!trustStore_.set(identity, refused ? TrustStatus::Blocked : TrustStatus::Allowed)) {
                audit_.record(AuditKind::StoreUnavailable, auditLabel);
                result = decision(PairingCode::StoreUnavailable, true);
                break;
            }
            trustStore_.noteSeen(identity, storedLabel, unixSeconds());
            audit_.record(refused ? AuditKind::Rejected : AuditKind::Approved, auditLabel);
            result = decision(refused ? PairingCode::RejectedByUser : PairingCode::Approved, true);
            break;
        }
    }
    // The hold, the closed question and the result appear under one lock. Otherwise a retry could
    // find the question closed but not yet held, and ask the user again.
    std::lock_guard lock(mutex_);
    if (answer == PairingAnswer::NotNow) {
        holdLocked(identity, steadyMs());
    }
    questionOpen_ = false;
    finished_ = result;
}

std::optional<PairingDecision> PairingAuthority::answerFor(std::string_view identity) {
    std::lock_guard lock(mutex_);
    // finished_ belongs to questionIdentity_ alone, so another phone's call gets nothing and
    // leaves the result for its owner.
    if (!finished_ || lowerHexIdentity(identity) != questionIdentity_) {
        return std::nullopt;
    }
    std::optional<PairingDecision> result = finished_;
    // Cleared so the decision is handed out once; a second call returns nothing.
    finished_.reset();
    return result;
}

bool PairingAuthority::stillAllowed(std::string_view identity) {
    // Looks the phone up on each call instead of caching, so a changed status shows at the next
    // call. Any status but Allowed, Unavailable included, gives false.
    return trustStore_.lookup(identity) == TrustStatus::Allowed;
}

void PairingAuthority::cancelQuestions() {
    // Cancel must come before the join, which would otherwise wait until the user answers.
    prompt_.cancel();
    joinQuestionThread();
}

void PairingAuthority::resumeQuestions() {
    prompt_.resume();
    // A new start owes nothing to the last run's spacing.
    std::lock_guard lock(mutex_);
    // Only the spacing is reset; phones in held_ stay held until their time runs out.
    askedBefore_ = false;
}

std::uint64_t PairingAuthority::questionsAsked() const {
    std::lock_guard lock(mutex_);
    return questionsAsked_;
}

void PairingAuthority::joinQuestionThread() {
    // Never under mutex_: the question thread takes it to hand in its answer.
    std::thread finishing;
    {
        std::lock_guard lock(mutex_);
        // Moving the handle out under the lock means only one caller can join a given thread. With
        // no thread to take, `finishing` is not joinable and the call returns at once.
        finishing = std::move(questionThread_);
    }
    if (finishing.joinable()) {
        finishing.join();
    }
}

bool PairingAuthority::heldLocked(const std::string& identity, std::int64_t nowMs) const {
    // The hold ends at the moment nowMs reaches untilMs. Unused slots have untilMs 0 and an empty
    // identity, so they do not match a phone.
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& h) { return h.identity == identity && nowMs < h.untilMs; });
}

void PairingAuthority::holdLocked(const std::string& identity, std::int64_t nowMs) {
    // A ring of 16: the seventeenth hold overwrites the first, even if that one is still running.
    // A hold set at 1000 ms lasts until 31000 ms.
    held_[nextHeld_] = Held{identity, nowMs + kAskAgainAfterMs};
    nextHeld_ = (nextHeld_ + 1) % kHeldCapacity;
}

bool PairingAuthority::recentlyBlocked(const Hello& hello) const {
    // Searches only the slots filled so far, so the zeroed ones are never compared.
    return std::any_of(recentlyBlocked_.begin(), recentlyBlocked_.begin() + blockedCount_,
                       [&](const auto& id) { return id == hello.identity; });
}

void PairingAuthority::rememberBlocked(const Hello& hello) {
    recentlyBlocked_[nextBlockedSlot_] = hello.identity;
    nextBlockedSlot_ = (nextBlockedSlot_ + 1) % kRecentlyBlockedCapacity;
    // The count stops at the capacity while the slot index keeps wrapping. The seventeenth phone
    // replaces the first, which is then audited again on its next attempt.
    blockedCount_ = std::min(blockedCount_ + 1, kRecentlyBlockedCapacity);
}

}  // namespace vellantro::net
