// Phone-side control client and audio sender (phonesim, tests, tools).
#include "phonesim/phone_client.h"

#include <algorithm>
#include <chrono>

namespace vellantro::phonesim {

namespace {

// Taken from a monotonic clock, so a change to the system time cannot stretch or cut short the
// deadline in read. Only differences between two values mean anything.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PhoneClient::PhoneClient()
    : socketsStarted_(platform::startSockets()),
      reassembler_(std::make_unique<net::StreamReassembler>()) {}

PhoneClient::~PhoneClient() {
    // The socket has to be closed before cleanupSockets, while the socket layer is still started.
    // The cleanup runs only if this object's own startSockets succeeded.
    close();
    if (socketsStarted_) {
        platform::cleanupSockets();
    }
}

bool PhoneClient::connect(platform::Ipv4Endpoint host) {
    // Drops the previous connection first, so a second connect neither leaks the old handle nor
    // mixes two streams.
    close();
    socket_ = platform::openSocket(platform::SocketKind::Tcp);
    if (socket_ == platform::kInvalidSocket || !platform::connectIpv4(socket_, host)) {
        close();
        return false;
    }
    return true;
}

void PhoneClient::close() {
    platform::closeSocket(socket_);
    socket_ = platform::kInvalidSocket;
    // Bytes of a half-received frame belong to the old stream; kept, they would be joined to the
    // first bytes of the next connection.
    reassembler_->clear();
}

// TCP may take only part of the buffer, so this loops until all of it is handed over: if 4 of 10
// bytes go out, the next call starts at p + 4 with 6 left. On false, some bytes may already have
// been sent, leaving the host with part of a frame.
bool PhoneClient::sendRaw(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t sent = 0;
    while (sent < count) {
        const long n = platform::sendSome(socket_, p + sent, count - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool PhoneClient::sendFrame(net::MessageType type, std::uint32_t sequence,
                            const std::uint8_t* payload, std::size_t length) {
    std::vector<std::uint8_t> frame(net::kFrameHeaderBytes + length);
    const std::size_t n =
        net::encodeFrame(type, sequence, 0, payload, length, frame.data(), frame.size());
    // A size of 0 from encodeFrame counts as failure, and nothing reaches the socket.
    return n != 0 && sendRaw(frame.data(), n);
}

bool PhoneClient::sendHello(std::string_view identity, std::string_view label, std::uint8_t mode) {
    std::uint8_t payload[net::kMaxHelloPayloadBytes];
    const std::size_t n = net::encodeHello(identity, label, mode, payload, sizeof payload);
    return n != 0 && sendFrame(net::MessageType::Hello, 0, payload, n);
}

bool PhoneClient::sendAction(std::uint32_t sequence, std::uint8_t action) {
    return sendFrame(net::MessageType::Action, sequence, &action, 1);
}

bool PhoneClient::sendKeepAlive() {
    return sendFrame(net::MessageType::Reserved, 0, nullptr, 0);
}

// Frames already buffered are returned before the socket is touched, so two frames arriving
// together satisfy two calls. The deadline is fixed on entry: with 500 ms allowed, a partial frame
// after 200 ms leaves at most 300 ms for the rest.
ReadStatus PhoneClient::read(ReceivedFrame& out, std::uint32_t timeoutMs) {
    const std::int64_t deadline = nowMs() + timeoutMs;
    while (true) {
        net::Frame frame;
        if (reassembler_->next(frame)) {
            out.header = frame.header;
            out.payload.assign(frame.payload, frame.payload + frame.header.length);
            return ReadStatus::Frame;
        }
        if (socket_ == platform::kInvalidSocket) {
            return ReadStatus::Closed;
        }
        // A zero timeout still looks at the socket once.
        const std::int64_t left = std::max<std::int64_t>(deadline - nowMs(), 0);
        bool readable = false;
        // The clamp above matters for this cast: -5 would become a wait of 4294967291 ms.
        if (platform::waitReadable(&socket_, &readable, 1, static_cast<std::uint32_t>(left)) <= 0) {
            return ReadStatus::Timeout;
        }
        std::uint8_t buffer[4096];
        const long n = platform::receiveSome(socket_, buffer, sizeof buffer);
        if (n <= 0) {
            return ReadStatus::Closed;
        }
        reassembler_->append(buffer, static_cast<std::size_t>(n));
    }
}

AudioSender::AudioSender() : socketsStarted_(platform::startSockets()) {}

AudioSender::~AudioSender() {
    platform::closeSocket(socket_);
    if (socketsStarted_) {
        platform::cleanupSockets();
    }
}

bool AudioSender::open(std::uint32_t localAddress) {
    platform::closeSocket(socket_);
    socket_ = platform::openSocket(platform::SocketKind::Udp);
    // Port 0 lets the system pick a free one.
    return socket_ != platform::kInvalidSocket && platform::bindIpv4(socket_, {localAddress, 0});
}

bool AudioSender::send(platform::Ipv4Endpoint host, std::uint32_t sequence, std::uint32_t timestamp,
                       const std::int16_t* samples, std::size_t count) {
    std::uint8_t datagram[net::kFrameHeaderBytes + net::kMaxAudioPayloadBytes];
    // Checked before encoding because the payload buffer has a fixed size. Each sample takes two
    // bytes, so 3 samples make a 6-byte payload.
    if (count == 0 || count > net::kMaxAudioSamples) {
        return false;
    }
    std::uint8_t payload[net::kMaxAudioPayloadBytes];
    net::encodeAudioSamples(samples, count, payload);
    const std::size_t n = net::encodeFrame(net::MessageType::Audio, sequence, timestamp, payload,
                                           2 * count, datagram, sizeof datagram);
    return sendRaw(host, datagram, n);
}

// Sends the bytes as one datagram with no header added, so there is no loop for partial sends as
// on the TCP side.
bool AudioSender::sendRaw(platform::Ipv4Endpoint host, const void* bytes, std::size_t count) {
    return platform::sendDatagram(socket_, bytes, count, host);
}

}  // namespace vellantro::phonesim
