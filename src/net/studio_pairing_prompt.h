// The pairing question as a mailbox between the pairing question thread, which posts it
// and waits, and the studio on the main thread, which polls it each frame, draws it as a
// modal (default button "Not now") and answers. Used where no system message box exists.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "net/pairing_prompt.h"

namespace vellantro::net {

class StudioPairingPrompt final : public PairingPrompt {
  public:
    struct Question {
        std::uint64_t id = 0;
        std::string title;
        std::string text;  // the question with the phone's label in it (UTF-8)
    };

    // `title` and `question` are the catalog texts pairing.dialog_title and
    // pairing.dialog_question (UTF-8; the question may hold "{label}").
    StudioPairingPrompt(std::string title, std::string question);

    // Question thread: posts the question and blocks until it is answered or cancelled.
    // After cancel it ends at once as Cancelled without posting.
    PairingAnswer ask(std::string_view label) override;

    // Main thread, every frame: the open question, if any.
    std::optional<Question> openQuestion() const;

    // Main thread: answers question `id` (Approved, Refused or NotNow); false when that
    // question is no longer open.
    bool answer(std::uint64_t id, PairingAnswer answer);

    // Any thread, e.g. when the transport stops: ends an open question as Cancelled (the
    // modal disappears) and every later one until resume, so the question thread never
    // stays blocked on a studio that is going away.
    void cancel() override;
    void resume() override;

    // Called, on the thread that changed it, whenever the open question appears or goes
    // away without an answer from the studio (e.g. to wake the studio's loop). Set
    // before the network thread asks; null for none.
    using ChangeHook = void (*)(void* data);
    void setChangeHook(ChangeHook hook, void* data);

  private:
    const std::string title_;
    const std::string question_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<Question> open_;
    std::optional<PairingAnswer> answer_;
    std::uint64_t nextId_ = 1;
    bool cancelled_ = false;
    ChangeHook changeHook_ = nullptr;
    void* changeHookData_ = nullptr;
};

}  // namespace vellantro::net
