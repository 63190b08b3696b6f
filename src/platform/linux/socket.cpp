// BSD socket implementation of the IPv4 socket layer (Linux).
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vellantro::platform {

namespace {

// Fixes the size of the poll array that waitReadable keeps on its stack; a larger count is refused
// there.
constexpr std::size_t kMaxWaitSockets = 64;

int fd(SocketHandle socket) {
    return static_cast<int>(socket);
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

// Splits milliseconds into the seconds and microseconds of a timeval: 1500 gives 1 s and 500000
// us. A value of 0 means no timeout to the kernel, so the call may then block without limit.
bool setTimeout(SocketHandle socket, int option, std::uint32_t timeoutMs) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    return setsockopt(fd(socket), SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool startSockets() {
    return true;
}
void cleanupSockets() {}

// SOCK_CLOEXEC sets the flag as the descriptor is created. A separate fcntl would leave a gap in
// which another thread could start a child process that inherits the socket.
SocketHandle openSocket(SocketKind kind) {
    const int s = kind == SocketKind::Tcp
                      ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                      : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? kInvalidSocket : static_cast<SocketHandle>(s);
}

void closeSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        ::close(fd(socket));
    }
}

bool bindIpv4(SocketHandle socket, Ipv4Endpoint local) {
    const sockaddr_in a = toSockaddr(local);
    return ::bind(fd(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// Keeps the port and drops local.address. INADDR_ANY is 0, so it reads the same in host and
// network order and may pass through toSockaddr.
bool bindDatagramReceiver(SocketHandle socket, Ipv4Endpoint local) {
    return bindIpv4(socket, {INADDR_ANY, local.port});
}

bool listenOn(SocketHandle socket, int backlog) {
    return ::listen(fd(socket), backlog) == 0;
}

// F_SETFL replaces the whole set of status flags, so the current ones are read first and
// O_NONBLOCK is added to them.
bool setNonBlocking(SocketHandle socket) {
    const int flags = ::fcntl(fd(socket), F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setReuseAddress(SocketHandle socket) {
    const int one = 1;
    return setsockopt(fd(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

// The result is dropped on purpose of the void signature: if the option cannot be set, the caller
// learns of a busy port from its later bind.
void allowQuickRebind(SocketHandle socket) {
    setReuseAddress(socket);
}

bool setSendTimeoutMs(SocketHandle socket, std::uint32_t timeoutMs) {
    return setTimeout(socket, SO_SNDTIMEO, timeoutMs);
}

bool setReceiveTimeoutMs(SocketHandle socket, std::uint32_t timeoutMs) {
    return setTimeout(socket, SO_RCVTIMEO, timeoutMs);
}

bool joinMulticastGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    return setsockopt(fd(socket), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

// Writes `out` only on success; on failure the caller's value stays as it was.
bool localEndpoint(SocketHandle socket, Ipv4Endpoint& out) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        a.sin_family != AF_INET) {
        return false;
    }
    out = fromSockaddr(a);
    return true;
}

bool enableKeepAlive(SocketHandle socket, std::uint32_t idleMs, std::uint32_t intervalMs,
                     std::uint32_t probes) {
    const int on = 1;
    // Linux takes these times in whole seconds and rejects 0, so fractions are cut and the minimum
    // is 1: 2500 ms becomes 2 s and 300 ms becomes 1 s.
    const int idle = static_cast<int>(std::max<std::uint32_t>(1, idleMs / 1000));
    const int interval = static_cast<int>(std::max<std::uint32_t>(1, intervalMs / 1000));
    const int count = static_cast<int>(probes);
    // The chain stops at the first option that fails, and options set before it stay set, so false
    // can leave keep-alive switched on with the system's own timings.
    return setsockopt(fd(socket), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           setsockopt(fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           setsockopt(fd(socket), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

bool setReceiveBufferBytes(SocketHandle socket, std::uint32_t bytes) {
    const int value = static_cast<int>(bytes);
    return setsockopt(fd(socket), SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}

bool connectDatagramPeer(SocketHandle socket, Ipv4Endpoint peer) {
    const sockaddr_in a = toSockaddr(peer);
    return ::connect(fd(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// The local endpoint has to be read before the disconnect, because afterwards the kernel may
// already have released the port.
bool disconnectDatagramPeer(SocketHandle socket) {
    Ipv4Endpoint local;
    if (!localEndpoint(socket, local)) {
        return false;
    }
    // Connecting a UDP socket to an AF_UNSPEC address removes its peer.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(fd(socket), &unspecified, sizeof unspecified) != 0) {
        return false;
    }
    // Linux lets go of a port the kernel picked (bound as port 0) on disconnect: take
    // the same one back, so the socket keeps the port the phone was told.
    Ipv4Endpoint now;
    // Binding happens only when the port changed, since bind fails on a socket that still holds
    // its port. For example, 40000 before and 0 after leads to a new bind to 40000.
    return localEndpoint(socket, now) && (now.port == local.port || bindIpv4(socket, local));
}

// accept4 sets close-on-exec on the new socket, which does not take that flag from the listener.
// `peer` is written only when a connection was accepted.
SocketHandle acceptIpv4(SocketHandle listener, Ipv4Endpoint& peer) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    const int s = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&a), &size, SOCK_CLOEXEC);
    if (s < 0) {
        return kInvalidSocket;
    }
    peer = fromSockaddr(a);
    return static_cast<SocketHandle>(s);
}

bool connectIpv4(SocketHandle socket, Ipv4Endpoint remote) {
    const sockaddr_in a = toSockaddr(remote);
    return ::connect(fd(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// MSG_NOSIGNAL turns a send to a closed connection into an error return instead of SIGPIPE. The
// count may be smaller than `size`, so a caller with more to send must continue from there.
long sendSome(SocketHandle socket, const void* data, std::size_t size) {
    return static_cast<long>(::send(fd(socket), data, size, MSG_NOSIGNAL));
}

long receiveSome(SocketHandle socket, void* data, std::size_t capacity) {
    return static_cast<long>(::recv(fd(socket), data, capacity, 0));
}

DatagramResult receiveDatagram(SocketHandle socket, void* data, std::size_t capacity) {
    DatagramResult result;
    sockaddr_in a{};
    socklen_t size = sizeof a;
    // MSG_TRUNC makes the kernel report the datagram's real length, as Winsock's
    // WSAEMSGSIZE does, so an oversized datagram is recognised instead of cut short.
    const ssize_t n =
        ::recvfrom(fd(socket), data, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &size);
    // A receive timeout also ends in EAGAIN, so on a blocking socket with a timeout set WouldBlock
    // means that the time ran out.
    if (n < 0) {
        result.status = (errno == EAGAIN || errno == EWOULDBLOCK) ? DatagramStatus::WouldBlock
                                                                  : DatagramStatus::Failed;
        return result;
    }
    result.source = fromSockaddr(a);
    // With MSG_TRUNC n can exceed the buffer: a 2000-byte datagram read into 1500 bytes gives n =
    // 2000 and TooLarge. The source is already filled in by then, while length stays 0.
    if (static_cast<std::size_t>(n) > capacity) {
        result.status = DatagramStatus::TooLarge;
        return result;
    }
    result.status = DatagramStatus::Received;
    result.length = static_cast<std::size_t>(n);
    return result;
}

bool sendDatagram(SocketHandle socket, const void* data, std::size_t size, Ipv4Endpoint to) {
    const sockaddr_in a = toSockaddr(to);
    const ssize_t n = ::sendto(fd(socket), data, size, MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

int waitReadable(const SocketHandle* sockets, bool* readable, std::size_t count,
                 std::uint32_t timeoutMs) {
    if (count > kMaxWaitSockets) {
        return -1;
    }
    // Only the first `count` entries are filled and passed to poll. The flags in `readable` are
    // cleared here, before the wait, so after a timeout or a failed poll they are all false; the
    // early return above leaves them untouched.
    pollfd fds[kMaxWaitSockets];
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = fd(sockets[i]);
        fds[i].events = POLLIN;
        fds[i].revents = 0;
        readable[i] = false;
    }
    const int n = ::poll(fds, count, static_cast<int>(timeoutMs));
    if (n <= 0) {
        return n < 0 ? -1 : 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Errors and hang-ups count as readable: the next receive reports them.
        readable[i] = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    }
    return n;
}

}  // namespace vellantro::platform
