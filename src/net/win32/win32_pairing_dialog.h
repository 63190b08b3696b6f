// The pairing question as a Windows message box on the pairing question thread: Yes,
// No, and Cancel as "Not now", the default button, so a stray Return or Escape stores
// nothing. cancel() dismisses an open box from another thread, so a stopping host never
// waits for the user. Windows only.
#pragma once

#include <atomic>
#include <string>

#include "net/pairing_prompt.h"

namespace vellantro::net {

class Win32PairingDialog final : public PairingPrompt {
  public:
    static constexpr int kDismissAttempts = 500;  // about 5 s of 10 ms retries
    static constexpr int kDismissRetryMs = 10;

    // The catalog texts pairing.dialog_title and pairing.dialog_question in UTF-16.
    Win32PairingDialog(std::u16string title, std::u16string question);

    // Blocks until the user answers or cancel dismisses the box.
    PairingAnswer ask(std::string_view label) override;
    void cancel() override;
    void resume() override;

  private:
    std::u16string title_;
    std::u16string question_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> asking_{false};
    std::atomic<unsigned long> askingThread_{0};
};

}  // namespace vellantro::net
