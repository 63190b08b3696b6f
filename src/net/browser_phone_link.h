// What the studio shows and changes of the browser phone server: whether it runs, its
// port, the pairing link with its QR code, and the certificate's fingerprint. The
// server implements it; the studio holds it by pointer (absent where there is none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellantro::net {

inline constexpr std::uint16_t kDefaultBrowserPhonePort = 45880;

struct BrowserPairingCode {
    std::string link;                // https://<address>:<port>/#t=<token>, empty while stopped
    int size = 0;                    // modules per side
    std::vector<std::uint8_t> dark;  // size * size, row by row, 1 = dark
    std::int64_t expiresInSeconds = 0;
};

class BrowserPhoneLink {
  public:
    virtual ~BrowserPhoneLink() = default;

    virtual bool running() const = 0;
    virtual std::uint16_t port() const = 0;
    // Uppercase hex pairs joined by colons.
    virtual std::string fingerprint() const = 0;
    // The current one-time link; a new token once the last was used or expired.
    virtual BrowserPairingCode pairingCode() = 0;
    // Forgets the current token and makes a new one.
    virtual void renewPairingCode() = 0;
    // Starts or stops the server; a changed port restarts it. False when it could not
    // start (the port taken, for example).
    virtual bool apply(bool enabled, std::uint16_t port) = 0;
};

}  // namespace vellantro::net
