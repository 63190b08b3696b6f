// The discovery thread: the responder query, DNS questions, the subnet and rate checks.
#include "net/discovery_responder.h"

#include <chrono>

#include "net/interface_selection.h"
#include "platform/thread_name.h"

namespace vellantro::net {

namespace {

// Runs a thread that waits on two UDP sockets, one for the program's own query and one for DNS
// questions, and answers each valid question by unicast to its sender. start opens and binds both
// sockets and fills the fields the thread reads before creating it; stop joins the thread before
// closing anything. Both serving methods share one gate, mayAnswer, and so one rate table.
std::uint64_t steadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

std::string_view discoveryStartName(DiscoveryStart result) {
    switch (result) {
        case DiscoveryStart::Started:
            return "started";
        case DiscoveryStart::AddressNotServable:
            return "address not servable";
        case DiscoveryStart::AlreadyStarted:
            return "already started";
        case DiscoveryStart::SocketsUnavailable:
            return "sockets unavailable";
        case DiscoveryStart::SocketFailed:
            return "socket failed";
        case DiscoveryStart::BindFailed:
            return "bind failed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// An empty function is replaced here because calling it in mayAnswer would throw
// std::bad_function_call on the discovery thread.
DiscoveryResponder::DiscoveryResponder(MillisecondClock clock)
    : clock_(clock ? std::move(clock) : MillisecondClock(steadyMs)) {}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
DiscoveryResponder::~DiscoveryResponder() {
    stop();
}

DiscoveryStart DiscoveryResponder::start(const DiscoveryConfig& config) {
    if (started_) {
        return DiscoveryStart::AlreadyStarted;
    }
    std::uint32_t mask = 0;
    // The mask found here is what mayAnswer later compares senders with, so an address without a
    // known mask can't be served.
    if (!isServable(config.address) || !findSubnetMask(config.address, mask)) {
        return DiscoveryStart::AddressNotServable;
    }
    if (!platform::startSockets()) {
        return DiscoveryStart::SocketsUnavailable;
    }
    // Set before the first use of fail, so that closeSockets balances the successful startSockets
    // on every later error path.
    socketsStarted_ = true;
    const auto fail = [this](DiscoveryStart result) {
        closeSockets();
        return result;
    };
    platform::Ipv4Endpoint bound;
    responderSocket_ = platform::openSocket(platform::SocketKind::Udp);
    if (responderSocket_ == platform::kInvalidSocket) {
        return fail(DiscoveryStart::SocketFailed);
    }
    // The endpoint is read back because a configured port of 0 leaves the choice to the system;
    // boundResponderPort reports the real one.
    if (!platform::bindDatagramReceiver(responderSocket_, {config.address, config.responderPort}) ||
        !platform::localEndpoint(responderSocket_, bound)) {
        return fail(DiscoveryStart::BindFailed);
    }
    boundResponderPort_ = bound.port;
    dnsSocket_ = platform::openSocket(platform::SocketKind::Udp);
    if (dnsSocket_ == platform::kInvalidSocket) {
        return fail(DiscoveryStart::SocketFailed);
    }
    // Address reuse has to be set before the bind to affect it.
    platform::setReuseAddress(dnsSocket_);
    if (!platform::bindDatagramReceiver(dnsSocket_, {config.address, config.dnsPort}) ||
        !platform::localEndpoint(dnsSocket_, bound)) {
        return fail(DiscoveryStart::BindFailed);
    }
    boundDnsPort_ = bound.port;
    // Without the group only questions sent to the unicast address are heard.
    multicastJoined_ = platform::joinMulticastGroup(dnsSocket_, kDnsMulticastGroup, config.address);
    // Readable sockets are drained without ever blocking the thread past a stop request.
    platform::setNonBlocking(responderSocket_);
    platform::setNonBlocking(dnsSocket_);

    // These plain fields are written before the thread exists; creating a std::thread makes
    // earlier writes visible to it, so run needs no lock to read them.
    address_ = config.address;
    subnetMask_ = mask;
    controlPort_ = config.controlPort;
    started_ = true;
    // Cleared before the thread is created: after an earlier stop the flag is still true, and run
    // would return at once.
    stop_.store(false);
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("discovery");
        run();
    });
    return DiscoveryStart::Started;
}

void DiscoveryResponder::stop() {
    if (!started_) {
        return;
    }
    // The thread notices the flag at its next loop test, so an idle one holds the join for up to
    // about kSelectTimeoutMs (50 ms).
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    // Only after the join, since run uses both handles until it returns.
    closeSockets();
    started_ = false;
}

// Serves both stop and a start that failed halfway. Handles, ports and the multicast flag return
// to their stopped values, and socketsStarted_ makes sure one startSockets is matched by one
// cleanupSockets.
void DiscoveryResponder::closeSockets() {
    platform::closeSocket(responderSocket_);
    platform::closeSocket(dnsSocket_);
    responderSocket_ = platform::kInvalidSocket;
    dnsSocket_ = platform::kInvalidSocket;
    boundResponderPort_ = 0;
    boundDnsPort_ = 0;
    multicastJoined_ = false;
    if (socketsStarted_) {
        platform::cleanupSockets();
        socketsStarted_ = false;
    }
}

void DiscoveryResponder::run() {
    while (!stop_.load()) {
        const platform::SocketHandle sockets[2] = {responderSocket_, dnsSocket_};
        bool readable[2] = {false, false};
        // A timeout and an error are treated alike: go back and test stop_.
        if (platform::waitReadable(sockets, readable, 2, kSelectTimeoutMs) <= 0) {
            continue;
        }
        if (readable[0]) {
            serveResponder();
        }
        if (readable[1]) {
            serveDns();
        }
    }
}

bool DiscoveryResponder::mayAnswer(std::uint32_t source) {
    if (!isOnSubnet(source, address_, subnetMask_)) {
        return false;  // not on-link: answering would reflect traffic elsewhere
    }
    return rateTable_.allow(source, clock_());
}

void DiscoveryResponder::serveResponder() {
    std::uint8_t buffer[kReceiveBytes];
    const platform::DatagramResult r =
        platform::receiveDatagram(responderSocket_, buffer, sizeof buffer);
    // mayAnswer must stay last: a true result has already recorded a reply, so a datagram that is
    // no query must be turned away before it spends the budget.
    if (r.status != platform::DatagramStatus::Received || !isDiscoveryQuery(buffer, r.length) ||
        !mayAnswer(r.source.address)) {
        return;
    }
    std::uint8_t reply[kDiscoveryReplyBytes];
    encodeDiscoveryReply(controlPort_, reply);
    platform::sendDatagram(responderSocket_, reply, sizeof reply, r.source);
}

void DiscoveryResponder::serveDns() {
    std::uint8_t buffer[kReceiveBytes];
    const platform::DatagramResult r = platform::receiveDatagram(dnsSocket_, buffer, sizeof buffer);
    std::uint16_t id = 0;
    // isServiceQuestion supplies the id that the response is encoded with; the rate check again
    // comes last.
    if (r.status != platform::DatagramStatus::Received ||
        !isServiceQuestion(buffer, r.length, id) || !mayAnswer(r.source.address)) {
        return;
    }
    std::uint8_t response[kDnsBufferBytes];
    const std::size_t size = encodeDnsResponse(id, controlPort_, response, sizeof response);
    platform::sendDatagram(dnsSocket_, response, size, r.source);
}

}  // namespace vellantro::net
