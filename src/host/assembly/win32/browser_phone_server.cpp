#include "host/assembly/browser_phone_server.h"

namespace vellantro {

// The web server's libraries (Boost.Beast, OpenSSL, libqrencode) are not yet part of
// the Windows cross build, so this build has no browser phone.
std::unique_ptr<BrowserPhoneServer> makeBrowserPhoneServer(net::Transport&, core::Logger& logger,
                                                           bool, std::uint16_t) {
    logger.write(core::LogLevel::Warning, "browser phone server: not in this build");
    return nullptr;
}

}  // namespace vellantro
