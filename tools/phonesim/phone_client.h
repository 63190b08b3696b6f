// The phone's side of the control connection: connect, hello, actions, and reading the
// host's frames with a timeout. Used by phonesim, the tests and the flood tool; the host
// itself never uses it. One thread per client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/protocol.h"
#include "net/stream_reassembler.h"
#include "platform/socket.h"

namespace vellantro::phonesim {

struct ReceivedFrame {
    net::FrameHeader header;
    std::vector<std::uint8_t> payload;

    std::string text() const { return {payload.begin(), payload.end()}; }
};

enum class ReadStatus : std::uint8_t { Frame, Timeout, Closed };

class PhoneClient {
  public:
    PhoneClient();
    ~PhoneClient();
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    bool connect(platform::Ipv4Endpoint host);
    void close();
    bool connected() const { return socket_ != platform::kInvalidSocket; }

    bool sendRaw(const void* bytes, std::size_t count);
    bool sendFrame(net::MessageType type, std::uint32_t sequence, const std::uint8_t* payload,
                   std::size_t length);
    bool sendHello(std::string_view identity, std::string_view label, std::uint8_t mode = 1);
    bool sendAction(std::uint32_t sequence, std::uint8_t action);
    // An empty frame of the reserved type: the host ignores it, but it is traffic, so a
    // session that sends no audio does not end for silence. Hosts that predate the
    // silence rule ignore it too.
    bool sendKeepAlive();

    // The next whole frame from the host, waiting at most timeoutMs for it.
    ReadStatus read(ReceivedFrame& out, std::uint32_t timeoutMs);

  private:
    platform::SocketHandle socket_ = platform::kInvalidSocket;
    bool socketsStarted_ = false;
    std::unique_ptr<net::StreamReassembler> reassembler_;
};

// The phone's audio socket: one frame of s16le samples per datagram.
class AudioSender {
  public:
    AudioSender();
    ~AudioSender();
    AudioSender(const AudioSender&) = delete;
    AudioSender& operator=(const AudioSender&) = delete;

    // Binds to localAddress (host order; 0 for any) with a free port.
    bool open(std::uint32_t localAddress = 0);
    bool send(platform::Ipv4Endpoint host, std::uint32_t sequence, std::uint32_t timestamp,
              const std::int16_t* samples, std::size_t count);
    bool sendRaw(platform::Ipv4Endpoint host, const void* bytes, std::size_t count);

  private:
    platform::SocketHandle socket_ = platform::kInvalidSocket;
    bool socketsStarted_ = false;
};

}  // namespace vellantro::phonesim
