// Pairing question mailbox between the pairing question thread and the studio.
#include "net/studio_pairing_prompt.h"

#include "net/pairing_text.h"

namespace vellantro::net {

StudioPairingPrompt::StudioPairingPrompt(std::string title, std::string question)
    : title_(std::move(title)), question_(std::move(question)) {}

// Blocks the calling thread until answer() or cancel() fills answer_; the wait gives up mutex_ so
// they can get in.
PairingAnswer StudioPairingPrompt::ask(std::string_view label) {
    std::unique_lock lock(mutex_);
    if (cancelled_) {
        return PairingAnswer::Cancelled;
    }
    const std::uint64_t id = nextId_++;
    open_ = Question{id, title_, insertPairingLabel(question_, std::string(label))};
    answer_.reset();
    if (changeHook_ != nullptr) {
        // Runs with mutex_ held: a hook that waits for another thread to call openQuestion() would
        // deadlock.
        changeHook_(changeHookData_);
    }
    answered_.wait(lock, [&] { return answer_.has_value(); });
    const PairingAnswer answer = *answer_;
    // Cleared under the same lock as the read, so openQuestion() never shows an answered question
    // again.
    open_.reset();
    answer_.reset();
    return answer;
}

std::optional<StudioPairingPrompt::Question> StudioPairingPrompt::openQuestion() const {
    std::lock_guard lock(mutex_);
    if (answer_.has_value()) {
        return std::nullopt;  // answered, the network thread is about to take it
    }
    return open_;
}

bool StudioPairingPrompt::answer(std::uint64_t id, PairingAnswer answer) {
    std::lock_guard lock(mutex_);
    // The id stops a late reply to question 4 from settling question 5, and the first answer wins.
    // Cancelled can come only from cancel().
    if (!open_ || open_->id != id || answer_.has_value() || answer == PairingAnswer::Cancelled) {
        return false;
    }
    answer_ = answer;
    answered_.notify_all();
    return true;
}

void StudioPairingPrompt::cancel() {
    std::lock_guard lock(mutex_);
    // Stays set, so later asks return Cancelled at once until resume().
    cancelled_ = true;
    // An answer already given stands, even if ask() has not woken yet.
    if (open_ && !answer_.has_value()) {
        answer_ = PairingAnswer::Cancelled;
        answered_.notify_all();
        if (changeHook_ != nullptr) {
            changeHook_(changeHookData_);
        }
    }
}

void StudioPairingPrompt::setChangeHook(ChangeHook hook, void* data) {
    std::lock_guard lock(mutex_);
    changeHook_ = hook;
    changeHookData_ = data;
}

void StudioPairingPrompt::resume() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

}  // namespace vellantro::net
