// The pairing question as the platform asks it: a system dialog on the network thread
// (Windows), or nothing, in which case the studio asks in a modal of its own (Linux).
#pragma once

#include <memory>
#include <string_view>

#include "net/pairing_prompt.h"

namespace vellantro {

// Null where the studio's modal asks the question.
std::unique_ptr<net::PairingPrompt> makeSystemPairingPrompt(std::string_view titleUtf8,
                                                            std::string_view questionUtf8);

}  // namespace vellantro
