// A browser stand-in for the server tests: HTTPS requests, plain HTTP and a secure
// WebSocket, each step run on the test thread with a bounded wait. It accepts any
// certificate (the host's is self-signed). The networking library stays inside its own
// source file, which is compiled once for every suite that uses the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellantro::testing {

struct HttpReply {
    int status = 0;
    std::string location;
    std::string policy;
    std::string body;
};

class WebTestClient {
  public:
    static constexpr auto kStepTimeout = std::chrono::seconds(10);

    explicit WebTestClient(std::uint16_t port);
    ~WebTestClient();
    WebTestClient(const WebTestClient&) = delete;
    WebTestClient& operator=(const WebTestClient&) = delete;

    // The body and status of `target` over HTTPS; nullopt when the exchange failed.
    std::optional<HttpReply> get(const std::string& target, const std::string& extraHeader = {});

    // A plain-HTTP request to the same port.
    std::optional<HttpReply> getPlain(const std::string& target);

    // Opens the WebSocket; false when the upgrade was refused.
    bool openSocket(const std::string& origin = "");

    bool sendText(const std::string& text);
    bool sendBinary(const std::vector<std::uint8_t>& bytes);

    // The next text message; nullopt when the socket closed or nothing came in time.
    // State messages are skipped unless asked for.
    std::optional<std::string> readText(bool skipState = true);

    // Drops the WebSocket's connection without a closing handshake.
    void close();

    // Connects and leaves the connection idle; it stays open until the client goes.
    void holdIdleConnection();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::testing
