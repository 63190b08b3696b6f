// Linux has no system dialog that the network thread could wait on: the studio asks.
#include "host/assembly/system_pairing_prompt.h"

namespace vellantro {

std::unique_ptr<net::PairingPrompt> makeSystemPairingPrompt(std::string_view, std::string_view) {
    return nullptr;
}

}  // namespace vellantro
