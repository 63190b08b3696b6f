// What the studio shows and changes of the browser phone server: whether it runs, its
// port, the pairing link with its QR code, the certificate's fingerprint and the
// browsers it knows. The server implements it; the studio holds it by pointer (absent
// where there is none). Main thread, except where a member says otherwise.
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

// One paired browser as the Known phones list shows it.
struct KnownBrowserPhone {
    std::string id;     // the SHA-256 of its key, lowercase hex (not a secret)
    std::string label;  // printable ASCII, as the browser last sent it
    std::int64_t lastSeenUnixSeconds = 0;
    bool connected = false;  // it holds the session slot now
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
    virtual std::vector<KnownBrowserPhone> knownBrowsers() const = 0;
    // Removes the browser: it must scan a code again, and a session it holds ends.
    // False when no browser has this id or the change could not be saved.
    virtual bool forgetBrowser(const std::string& id) = 0;
    // A new key pair and certificate (a new fingerprint); a running server restarts
    // with it, so a connected browser drops and every browser must accept the new
    // certificate. False when none could be made or the server could not restart.
    virtual bool renewCertificate() = 0;
};

}  // namespace vellantro::net
