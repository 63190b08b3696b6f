// Asks the user whether an unknown phone may connect. ask runs on the pairing
// authority's question thread, never on the network thread, and blocks until the user
// answers; the default answer (Return, Escape, closing the box) is "Not now".
#pragma once

#include <cstdint>
#include <string_view>

namespace vellantro::net {

enum class PairingAnswer : std::uint8_t {
    Approved = 0,
    Refused = 1,    // the user said No: the phone is blocked
    NotNow = 2,     // the user put it off: nothing is stored, the phone is asked again later
    Cancelled = 3,  // nobody answered: the host is stopping
};

class PairingPrompt {
  public:
    virtual ~PairingPrompt() = default;
    // `label` is the phone's label as displayPairingLabel shows it (UTF-8, nothing
    // invisible or misleading in it).
    virtual PairingAnswer ask(std::string_view label) = 0;
    // Any thread: ends an open question as Cancelled, and makes later questions end so
    // at once, until resume. Lets the host stop without the user.
    virtual void cancel() = 0;
    virtual void resume() = 0;
};

}  // namespace vellantro::net
