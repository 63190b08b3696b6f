// Pairing question mailbox between the network thread and the studio.
#include "net/studio_pairing_prompt.h"

#include "net/pairing_text.h"

namespace vellantro::net {

StudioPairingPrompt::StudioPairingPrompt(std::string title, std::string question)
    : title_(std::move(title)), question_(std::move(question)) {}

bool StudioPairingPrompt::ask(std::string_view label) {
    std::unique_lock lock(mutex_);
    if (cancelled_) {
        return true;
    }
    const std::uint64_t id = nextId_++;
    open_ = Question{id, title_, insertPairingLabel(question_, std::string(label))};
    approval_.reset();
    answered_.wait(lock, [&] { return approval_.has_value(); });
    const bool approved = *approval_;
    open_.reset();
    approval_.reset();
    return !approved;
}

std::optional<StudioPairingPrompt::Question> StudioPairingPrompt::openQuestion() const {
    std::lock_guard lock(mutex_);
    if (approval_.has_value()) {
        return std::nullopt;  // answered, the network thread is about to take it
    }
    return open_;
}

bool StudioPairingPrompt::answer(std::uint64_t id, bool approve) {
    std::lock_guard lock(mutex_);
    if (!open_ || open_->id != id || approval_.has_value()) {
        return false;
    }
    approval_ = approve;
    answered_.notify_all();
    return true;
}

void StudioPairingPrompt::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (open_ && !approval_.has_value()) {
        approval_ = false;
        answered_.notify_all();
    }
}

void StudioPairingPrompt::reopen() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

}  // namespace vellantro::net
