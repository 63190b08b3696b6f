// The pairing question as a Windows message box on the network thread (Yes/No, No the
// default button). Windows only.
#pragma once

#include <string>

#include "net/pairing_prompt.h"

namespace vellantro::net {

class Win32PairingDialog final : public PairingPrompt {
  public:
    // The catalog texts pairing.dialog_title and pairing.dialog_question in UTF-16.
    Win32PairingDialog(std::u16string title, std::u16string question);

    // Blocks until the user answers; true unless the user chose Yes.
    bool ask(std::string_view label) override;

  private:
    std::u16string title_;
    std::u16string question_;
};

}  // namespace vellantro::net
