// A small IPv4 socket layer that looks the same over Winsock and BSD sockets, so that
// the transport, discovery and phonesim never see the difference. Addresses and ports
// are in host byte order everywhere. Any thread may use a socket it owns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellantro::platform {

// An open socket, or kInvalidSocket. Wide enough for a Winsock SOCKET and a descriptor.
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// WSAStartup 2.2 / WSACleanup on Windows, nothing on Linux. Calls must pair up.
bool startSockets();
void cleanupSockets();

enum class SocketKind : std::uint8_t { Tcp, Udp };

// Sockets are not inherited by child processes. Sends never raise SIGPIPE.
SocketHandle openSocket(SocketKind kind);
// Closing kInvalidSocket does nothing.
void closeSocket(SocketHandle socket);

bool bindIpv4(SocketHandle socket, Ipv4Endpoint local);
// Binds a UDP socket that must also hear broadcast and multicast datagrams sent to
// local.port. Linux delivers those only to sockets bound to the wildcard address, so
// there it binds 0.0.0.0:port (the caller filters askers itself); Windows binds `local`.
bool bindDatagramReceiver(SocketHandle socket, Ipv4Endpoint local);
bool listenOn(SocketHandle socket, int backlog);
bool setNonBlocking(SocketHandle socket);
bool setReuseAddress(SocketHandle socket);
// Lets a listener bind its port again while old connections of a previous run are in
// TIME_WAIT (Linux needs SO_REUSEADDR for that; Windows allows it already). It never
// lets two listeners share a port.
void allowQuickRebind(SocketHandle socket);
bool setSendTimeoutMs(SocketHandle socket, std::uint32_t timeoutMs);
bool setReceiveTimeoutMs(SocketHandle socket, std::uint32_t timeoutMs);
// IP_ADD_MEMBERSHIP for `group` on the interface that owns `interfaceAddress`.
bool joinMulticastGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress);
bool localEndpoint(SocketHandle socket, Ipv4Endpoint& out);
// TCP keep-alive: the first probe after idleMs without traffic, then one every
// intervalMs; the connection fails after `probes` unanswered ones.
bool enableKeepAlive(SocketHandle socket, std::uint32_t idleMs, std::uint32_t intervalMs,
                     std::uint32_t probes);
// SO_RCVBUF; the kernel may round or cap it.
bool setReceiveBufferBytes(SocketHandle socket, std::uint32_t bytes);
// A UDP socket tied to one sender: the kernel drops datagrams from any other source
// before they take buffer space. disconnectDatagramPeer hears everyone again and keeps
// the socket's local address and port.
bool connectDatagramPeer(SocketHandle socket, Ipv4Endpoint peer);
bool disconnectDatagramPeer(SocketHandle socket);

// Blocking accept of an IPv4 peer; kInvalidSocket on failure.
SocketHandle acceptIpv4(SocketHandle listener, Ipv4Endpoint& peer);
// Blocking connect.
bool connectIpv4(SocketHandle socket, Ipv4Endpoint remote);

// One send / recv call: > 0 bytes moved, 0 peer closed (receive only), < 0 failure
// (including a timeout).
long sendSome(SocketHandle socket, const void* data, std::size_t size);
long receiveSome(SocketHandle socket, void* data, std::size_t capacity);

enum class DatagramStatus : std::uint8_t {
    Received,    // length bytes in the buffer (length may be 0)
    TooLarge,    // the datagram did not fit into the buffer and was discarded
    WouldBlock,  // nothing queued on a non-blocking socket
    Failed,
};

struct DatagramResult {
    DatagramStatus status = DatagramStatus::Failed;
    std::size_t length = 0;
    Ipv4Endpoint source;
};

DatagramResult receiveDatagram(SocketHandle socket, void* data, std::size_t capacity);
// True when the whole datagram was handed to the network stack.
bool sendDatagram(SocketHandle socket, const void* data, std::size_t size, Ipv4Endpoint to);

// Waits up to timeoutMs until one of `count` sockets is readable and sets readable[i].
// Returns the number of readable sockets, 0 on timeout, -1 on failure.
int waitReadable(const SocketHandle* sockets, bool* readable, std::size_t count,
                 std::uint32_t timeoutMs);

}  // namespace vellantro::platform
