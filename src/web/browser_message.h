// The text messages the phone page sends over its WebSocket: the first one says who the
// browser is ("token <hex> <label>" or "key <hex> <label>"), later ones press a remote
// button ("action <1..5>"). Parsing only; whether a secret is good is the pairing's
// business. Server thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellantro::web {

enum class BrowserProof : std::uint8_t {
    Token = 0,      // a one-time pairing token from the QR code
    Key = 1,        // the key an earlier token earned
    Malformed = 2,  // anything else
};

struct BrowserHello {
    BrowserProof proof = BrowserProof::Malformed;
    std::string secret;  // as sent; its form is checked where it is used
    std::string label;   // the rest of the message, leading spaces dropped
};

[[nodiscard]] BrowserHello parseBrowserHello(std::string_view text);

// The action of "action <n>" for n in 1..5 (the native phone's buttons), else nullopt.
[[nodiscard]] std::optional<std::uint8_t> parseBrowserAction(std::string_view text);

}  // namespace vellantro::web
