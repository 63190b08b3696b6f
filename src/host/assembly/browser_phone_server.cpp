/*
 * Builds the host's browser phone server in a fixed order: certificate first, then the server
 * around it, then the renewal callback, and last the start. Without a certificate the factory
 * returns null. The wrapper class owns the browser pairing store and the web server, and forwards
 * the interface's calls to the latter.
 */
#include "host/assembly/browser_phone_server.h"

#include <string>
#include <vector>

#include "platform/host_name.h"
#include "platform/user_data_folder.h"
#include "web/browser_pairing.h"
#include "web/host_certificate.h"
#include "web/web_server.h"

namespace vellantro {

namespace {

class HostBrowserPhoneServer final : public BrowserPhoneServer {
  public:
    HostBrowserPhoneServer(net::Transport& transport, core::Logger& logger,
                           web::HostCertificate certificate)
        : pairing_(platform::userDataFolder() / "trust" / "browsers"),
          server_(transport, pairing_, std::move(certificate), logger) {}
    // After an explicit stop() this stops the server a second time, so WebServer::stop() has to
    // tolerate repeated calls.
    ~HostBrowserPhoneServer() override { server_.stop(); }

    net::BrowserPhoneLink& link() override { return server_; }
    void setChangeHook(void (*hook)(void*), void* data) override {
        server_.setChangeHook(hook, data);
    }
    void stop() override { server_.stop(); }
    web::WebServer& server() { return server_; }

  private:
    // Must stay declared before server_, whose constructor receives it: members are built in
    // declaration order and destroyed in reverse.
    web::BrowserPairing pairing_;
    web::WebServer server_;
};

}  // namespace

std::unique_ptr<BrowserPhoneServer> makeBrowserPhoneServer(net::Transport& transport,
                                                           core::Logger& logger, bool enabled,
                                                           std::uint16_t port) {
    const std::uint32_t address = transport.boundAddress();
    web::HostCertificate certificate;
    web::CertificateLoad load = web::CertificateLoad::Failed;
    try {
        load = web::loadOrCreateHostCertificate(
            web::defaultCertificateFolder(), platform::hostName(), {address}, false, certificate);
    } catch (const std::exception&) {
        load = web::CertificateLoad::Failed;
    }
    logger.write(
        load == web::CertificateLoad::Failed ? core::LogLevel::Error : core::LogLevel::Info,
        std::string("browser phone certificate: ") + web::certificateLoadName(load));
    if (load == web::CertificateLoad::Failed) {
        return nullptr;
    }
    auto made = std::make_unique<HostBrowserPhoneServer>(transport, logger, std::move(certificate));
    // The callback outlives this function, so it captures the address by value; a renewed
    // certificate therefore names the address bound at creation. Exceptions become false here
    // instead of reaching the server.
    made->server().setCertificateMaker([address](web::HostCertificate& renewed) {
        try {
            return web::loadOrCreateHostCertificate(web::defaultCertificateFolder(),
                                                    platform::hostName(), {address}, true,
                                                    renewed) != web::CertificateLoad::Failed;
        } catch (const std::exception&) {
            return false;
        }
    });
    if (enabled) {
        // A failed start is only logged: the caller still gets a non-null object, so null means a
        // certificate failure alone.
        const web::WebStart started = made->server().start(address, port);
        if (started != web::WebStart::Started) {
            logger.write(core::LogLevel::Warning,
                         std::string("browser phone server start: ") + web::webStartName(started));
        }
    } else {
        made->server().apply(false, port);
    }
    return made;
}

}  // namespace vellantro
