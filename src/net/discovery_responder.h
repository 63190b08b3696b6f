// Answers the phone's questions for the host: its own 32-byte query on UDP 45877 and a
// DNS question for "_vellantro._tcp" "local" on UDP 5353, by unicast to the asker and
// only when asked. One discovery thread serves both sockets; the host thread only
// starts and stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

#include "net/discovery_rate_table.h"
#include "net/protocol.h"
#include "platform/socket.h"

namespace vellantro::net {

struct DiscoveryConfig {
    std::uint32_t address = 0;      // the address the transport bound (host order)
    std::uint16_t controlPort = 0;  // the control port the transport bound
    std::uint16_t responderPort = kDefaultResponderPort;  // 0 picks a free port
    std::uint16_t dnsPort = kDefaultDnsPort;              // 0 picks a free port
};

enum class DiscoveryStart : std::uint8_t {
    Started = 0,
    AddressNotServable = 1,  // also: no interface of this machine has the address
    AlreadyStarted = 2,
    SocketsUnavailable = 3,
    SocketFailed = 4,
    BindFailed = 5,
};

// "started", "address not servable", ... for log lines.
std::string_view discoveryStartName(DiscoveryStart result);

// Milliseconds of a steady clock; called on the discovery thread.
using MillisecondClock = std::function<std::uint64_t()>;

class DiscoveryResponder {
  public:
    static constexpr std::uint32_t kSelectTimeoutMs = 50;
    static constexpr std::size_t kReceiveBytes = 1500;

    // Without a clock the steady clock is used; tests pass their own.
    explicit DiscoveryResponder(MillisecondClock clock = {});
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds both sockets, joins 224.0.0.251 if it can and starts the thread. Failure
    // leaves nothing open.
    [[nodiscard]] DiscoveryStart start(const DiscoveryConfig& config);
    void stop();

    // Read back after binding; 0 while stopped. Host thread.
    std::uint16_t boundResponderPort() const { return boundResponderPort_; }
    std::uint16_t boundDnsPort() const { return boundDnsPort_; }
    bool multicastJoined() const { return multicastJoined_; }

  private:
    void run();
    void serveResponder();
    void serveDns();
    bool mayAnswer(std::uint32_t source);
    void closeSockets();

    MillisecondClock clock_;
    platform::SocketHandle responderSocket_ = platform::kInvalidSocket;
    platform::SocketHandle dnsSocket_ = platform::kInvalidSocket;
    std::uint16_t boundResponderPort_ = 0;
    std::uint16_t boundDnsPort_ = 0;
    std::uint32_t address_ = 0;
    std::uint32_t subnetMask_ = 0xFFFFFFFF;
    std::uint16_t controlPort_ = 0;
    bool multicastJoined_ = false;
    bool socketsStarted_ = false;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    DiscoveryRateTable rateTable_;  // discovery thread only
};

}  // namespace vellantro::net
