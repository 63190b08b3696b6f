// The browser phone's server: HTTPS on one port (plain HTTP on the same port only
// redirects), the phone page at "/", its WebSocket at "/ws". A browser proves itself
// with the one-time token from the studio's QR code or with the key that token earned,
// then streams 10 ms frames into the transport's one session slot and ring. Everything
// is bounded: connections, header and message sizes, time to finish each step.
//
// start/stop/apply on the host thread; the getters on any thread; the connections on
// the server's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/logger.h"
#include "net/browser_phone_link.h"
#include "net/transport.h"
#include "web/browser_pairing.h"
#include "web/host_certificate.h"

namespace vellantro::web {

inline constexpr std::uint16_t kDefaultWebPort = net::kDefaultBrowserPhonePort;

enum class WebStart : std::uint8_t {
    Started = 0,
    AlreadyRunning = 1,
    BadCertificate = 2,
    BindFailed = 3,
};

[[nodiscard]] const char* webStartName(WebStart result);

struct WebServerLimits {
    int maxConnections = 16;
    std::size_t maxHeaderBytes = 8192;
    std::size_t maxMessageBytes = 4096;
    int stepTimeoutMs = 10000;  // TLS handshake, a request, the first WebSocket message
    int idleTimeoutMs = 20000;  // an open WebSocket without traffic (pings keep it)
    int maxBadFrames = 50;      // bad audio frames in a row before the socket closes
};

struct WebServerCounters {
    std::uint64_t connectionsAccepted = 0;
    std::uint64_t connectionsRefused = 0;  // over the limit
    std::uint64_t redirects = 0;
    std::uint64_t pagesServed = 0;
    std::uint64_t admissions = 0;
    std::uint64_t refusals = 0;  // bad token or key
    std::uint64_t busy = 0;
    std::uint64_t framesAccepted = 0;
    std::uint64_t framesRejected = 0;
};

class WebServer final : public net::BrowserPhoneLink {
  public:
    // `transport`, `pairing` and `logger` outlive the server.
    WebServer(net::Transport& transport, BrowserPairing& pairing, HostCertificate certificate,
              core::Logger& logger, WebServerLimits limits = {});
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds `bindAddress` (host order) and `port` (0 picks a free one) and starts the
    // server thread.
    [[nodiscard]] WebStart start(std::uint32_t bindAddress, std::uint16_t port);
    // Closes every connection (an open browser session ends) and joins the thread.
    void stop();

    // Called on the server thread whenever what the studio shows changed (a browser
    // admitted or gone, the token used).
    void setChangeHook(void (*hook)(void*), void* data);
    // How renewCertificate makes a new pair (false: none made). Without one it fails.
    using CertificateMaker = std::function<bool(HostCertificate&)>;
    void setCertificateMaker(CertificateMaker maker);

    std::uint16_t boundPort() const;
    WebServerCounters counters() const;

    bool running() const override;
    std::uint16_t port() const override;
    std::string fingerprint() const override;
    net::BrowserPairingCode pairingCode() override;
    void renewPairingCode() override;
    bool apply(bool enabled, std::uint16_t port) override;
    std::vector<net::KnownBrowserPhone> knownBrowsers() const override;
    bool forgetBrowser(const std::string& id) override;
    bool renewCertificate() override;

    // For the connections on the server thread.
    net::Transport& transport() { return transport_; }
    BrowserPairing& pairing() { return pairing_; }
    core::Logger& logger() { return logger_; }
    const WebServerLimits& limits() const { return limits_; }
    std::uint32_t boundAddressForLinks() const { return bindAddress_; }

    struct Impl;

  private:
    net::Transport& transport_;
    BrowserPairing& pairing_;
    core::Logger& logger_;
    const WebServerLimits limits_;

    std::unique_ptr<Impl> impl_;
    std::uint32_t bindAddress_ = 0x7F000001;
    std::uint16_t requestedPort_ = kDefaultWebPort;
    std::atomic<std::uint16_t> boundPort_{0};
    std::mutex hookMutex_;
    void (*hook_)(void*) = nullptr;
    void* hookData_ = nullptr;
    mutable std::mutex certificateMutex_;
    HostCertificate certificate_;
    CertificateMaker certificateMaker_;
};

// "a.b.c.d" for a host-order IPv4 address.
std::string ipv4Text(std::uint32_t address);

}  // namespace vellantro::web
