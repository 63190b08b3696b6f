// Asks the user whether an unknown phone may connect. Called on the network thread,
// which stays blocked until the user answers; "No" is the default answer.
#pragma once

#include <cstdint>
#include <string_view>

namespace vellantro::net {

enum class PairingAnswer : std::uint8_t {
    Approved = 0,
    Refused = 1,    // the user said No
    Cancelled = 2,  // nobody answered: the host is stopping
};

class PairingPrompt {
  public:
    virtual ~PairingPrompt() = default;
    // `label` is already escaped (printable ASCII).
    virtual PairingAnswer ask(std::string_view label) = 0;
    // Any thread: ends an open question as Cancelled, and makes later questions end so
    // at once, until resume. Lets the network thread stop without the user.
    virtual void cancel() = 0;
    virtual void resume() = 0;
};

}  // namespace vellantro::net
