// Asks the user whether an unknown phone may connect. Called on the network thread,
// which stays blocked until the user answers; "No" is the default answer.
#pragma once

#include <string_view>

namespace vellantro::net {

class PairingPrompt {
  public:
    virtual ~PairingPrompt() = default;
    // `label` is already escaped (printable ASCII). Returns true when the user refused.
    virtual bool ask(std::string_view label) = 0;
};

}  // namespace vellantro::net
