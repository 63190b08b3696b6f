// Winsock 2 implementation of the IPv4 socket layer (Windows).
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <mstcpip.h>

namespace vellantro::platform {

namespace {

// Upper bound on one waitReadable() call, checked together with FD_SETSIZE, the capacity of an
// fd_set.
constexpr std::size_t kMaxWaitSockets = 64;

SOCKET sock(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

sockaddr_in toSockaddr(Ipv4Endpoint endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(endpoint.address);
    a.sin_port = htons(endpoint.port);
    return a;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& a) {
    return Ipv4Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// Winsock takes these timeouts as a DWORD of milliseconds, not as the timeval used on POSIX
// systems. Zero means no timeout, so the call may block indefinitely.
bool setTimeout(SocketHandle socket, int option, std::uint32_t timeoutMs) {
    const DWORD value = timeoutMs;
    return setsockopt(sock(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

// Both openSocket() and acceptIpv4() pass their result through here, so a new socket gets the same
// failure value and the same inheritance setting whichever way it was made.
SocketHandle wrap(SOCKET s) {
    if (s == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    // Child processes must not keep the host's ports open.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<SocketHandle>(s);
}

}  // namespace

// Must succeed before any other socket call in the process. Winsock counts startups, so each
// success needs one matching cleanupSockets().
bool startSockets() {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void cleanupSockets() {
    WSACleanup();
}

SocketHandle openSocket(SocketKind kind) {
    return wrap(kind == SocketKind::Tcp ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)
                                        : ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
}

// Accepts kInvalidSocket as a no-op, so cleanup code can call it without checking whether the open
// succeeded.
void closeSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        ::closesocket(sock(socket));
    }
}

bool bindIpv4(SocketHandle socket, Ipv4Endpoint local) {
    const sockaddr_in a = toSockaddr(local);
    return ::bind(sock(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// A datagram receiver needs nothing beyond an ordinary bind here.
bool bindDatagramReceiver(SocketHandle socket, Ipv4Endpoint local) {
    return bindIpv4(socket, local);
}

bool listenOn(SocketHandle socket, int backlog) {
    return ::listen(sock(socket), backlog) == 0;
}

bool setNonBlocking(SocketHandle socket) {
    u_long one = 1;
    return ::ioctlsocket(sock(socket), FIONBIO, &one) == 0;
}

// Really sets SO_REUSEADDR, unlike allowQuickRebind() below, so several sockets can bind the same
// port. Use it only where sharing the port is wanted.
bool setReuseAddress(SocketHandle socket) {
    const BOOL one = TRUE;
    return setsockopt(sock(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
                      sizeof one) == 0;
}

// SO_REUSEADDR on Windows would let another process steal the port; the default
// already allows binding over TIME_WAIT.
void allowQuickRebind(SocketHandle) {}

bool setSendTimeoutMs(SocketHandle socket, std::uint32_t timeoutMs) {
    return setTimeout(socket, SO_SNDTIMEO, timeoutMs);
}

bool setReceiveTimeoutMs(SocketHandle socket, std::uint32_t timeoutMs) {
    return setTimeout(socket, SO_RCVTIMEO, timeoutMs);
}

// Both addresses are in host byte order. An interfaceAddress of 0 leaves the choice of interface
// to the system.
bool joinMulticastGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    return setsockopt(sock(socket), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                      reinterpret_cast<const char*>(&request), sizeof request) == 0;
}

// Reports the address actually bound, which is how a caller learns the port the system picked
// after binding to port 0. `out` is left alone on failure.
bool localEndpoint(SocketHandle socket, Ipv4Endpoint& out) {
    sockaddr_in a{};
    int size = sizeof a;
    if (::getsockname(sock(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        a.sin_family != AF_INET) {
        return false;
    }
    out = fromSockaddr(a);
    return true;
}

// The first probe goes out after idleMs of silence and later ones follow every intervalMs while no
// answer comes. With 10000 and 1000, a dead peer is noticed after roughly 10 s + 10 × 1 s = 20 s.
// The unnamed last parameter has no effect.
bool enableKeepAlive(SocketHandle socket, std::uint32_t idleMs, std::uint32_t intervalMs,
                     std::uint32_t) {
    // Windows Vista and later send ten probes; the count cannot be set here.
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = idleMs;
    values.keepaliveinterval = intervalMs;
    // Unused afterwards, but WSAIoctl requires this pointer when no OVERLAPPED is given.
    DWORD returned = 0;
    return WSAIoctl(sock(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                    nullptr, nullptr) == 0;
}

bool setReceiveBufferBytes(SocketHandle socket, std::uint32_t bytes) {
    const int value = static_cast<int>(bytes);
    return setsockopt(sock(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

// On a datagram socket connect sends nothing: it fixes the default destination and makes the
// socket drop datagrams from other sources, until disconnectDatagramPeer() undoes it.
bool connectDatagramPeer(SocketHandle socket, Ipv4Endpoint peer) {
    const sockaddr_in a = toSockaddr(peer);
    return ::connect(sock(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool disconnectDatagramPeer(SocketHandle socket) {
    // Winsock dissolves a datagram association on a connect to the all-zero address.
    const sockaddr_in a = toSockaddr({0, 0});
    return ::connect(sock(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// `peer` is written only when a connection was accepted. On a non-blocking listener,
// kInvalidSocket is also the result when none is pending.
SocketHandle acceptIpv4(SocketHandle listener, Ipv4Endpoint& peer) {
    sockaddr_in a{};
    int size = sizeof a;
    const SOCKET s = ::accept(sock(listener), reinterpret_cast<sockaddr*>(&a), &size);
    if (s == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    peer = fromSockaddr(a);
    return wrap(s);
}

// On a non-blocking socket connect fails with WSAEWOULDBLOCK while the handshake is still running,
// so false does not by itself mean the peer refused.
bool connectIpv4(SocketHandle socket, Ipv4Endpoint remote) {
    const sockaddr_in a = toSockaddr(remote);
    return ::connect(sock(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// May send fewer bytes than asked, so the caller must loop over the rest. The size is capped at
// 0x7FFFFFFF because Winsock takes an int; without the cap a larger value could turn negative. A
// would-block result is also -1.
long sendSome(SocketHandle socket, const void* data, std::size_t size) {
    const int n = ::send(sock(socket), static_cast<const char*>(data),
                         static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// Zero for a non-empty buffer means the peer closed its sending side in an orderly way; -1 covers
// errors, timeouts and would-block alike.
long receiveSome(SocketHandle socket, void* data, std::size_t capacity) {
    const int n = ::recv(sock(socket), static_cast<char*>(data),
                         static_cast<int>(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

DatagramResult receiveDatagram(SocketHandle socket, void* data, std::size_t capacity) {
    DatagramResult result;
    sockaddr_in a{};
    int size = sizeof a;
    const int n = ::recvfrom(sock(socket), static_cast<char*>(data), static_cast<int>(capacity), 0,
                             reinterpret_cast<sockaddr*>(&a), &size);
    // The error is read at once, before another call can replace it. WSAEMSGSIZE means the
    // datagram was longer than the buffer and its tail is lost, hence a status of its own. Failed
    // can also stem from an earlier send, as Windows reports an ICMP port-unreachable reply as
    // WSAECONNRESET on a later receive.
    if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        result.status = error == WSAEMSGSIZE      ? DatagramStatus::TooLarge
                        : error == WSAEWOULDBLOCK ? DatagramStatus::WouldBlock
                                                  : DatagramStatus::Failed;
        return result;
    }
    result.status = DatagramStatus::Received;
    result.length = static_cast<std::size_t>(n);
    result.source = fromSockaddr(a);
    return result;
}

bool sendDatagram(SocketHandle socket, const void* data, std::size_t size, Ipv4Endpoint to) {
    const sockaddr_in a = toSockaddr(to);
    const int n = ::sendto(sock(socket), static_cast<const char*>(data), static_cast<int>(size), 0,
                           reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return n != SOCKET_ERROR && static_cast<std::size_t>(n) == size;
}

// Returns how many sockets are readable, 0 on timeout and -1 on error. `readable` runs parallel to
// `sockets`. A count of 0 also ends in -1, since Winsock's select rejects an empty set.
int waitReadable(const SocketHandle* sockets, bool* readable, std::size_t count,
                 std::uint32_t timeoutMs) {
    if (count > kMaxWaitSockets || count > FD_SETSIZE) {
        return -1;
    }
    fd_set set;
    FD_ZERO(&set);
    for (std::size_t i = 0; i < count; ++i) {
        FD_SET(sock(sockets[i]), &set);
        readable[i] = false;
    }
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 µs.
    tv.tv_sec = static_cast<long>(timeoutMs / 1000);
    tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    // Winsock ignores the first argument. On return the set holds just the readable sockets, which
    // is why it is rebuilt on each call.
    const int n = ::select(0, &set, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) {
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        readable[i] = FD_ISSET(sock(sockets[i]), &set) != 0;
    }
    return n;
}

}  // namespace vellantro::platform
