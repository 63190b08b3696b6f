// The browser phone server of the host: the TLS web server with the host's certificate
// and the known browsers.
#pragma once

#include <cstdint>
#include <memory>

#include "core/logger.h"
#include "net/browser_phone_link.h"
#include "net/transport.h"

namespace vellantro {

class BrowserPhoneServer {
  public:
    virtual ~BrowserPhoneServer() = default;
    // What the studio shows and switches.
    virtual net::BrowserPhoneLink& link() = 0;
    // Called on the server thread when the studio should redraw.
    virtual void setChangeHook(void (*hook)(void*), void* data) = 0;
    // Ends every browser session and the server thread; before the transport stops.
    virtual void stop() = 0;
};

// Loads or makes the certificate and starts the server on the transport's address
// when `enabled`. Null when the certificate cannot be made (logged).
std::unique_ptr<BrowserPhoneServer> makeBrowserPhoneServer(net::Transport& transport,
                                                           core::Logger& logger, bool enabled,
                                                           std::uint16_t port);

}  // namespace vellantro
