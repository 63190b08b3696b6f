// The transport's network thread: the select loop, the control protocol on the accepted
// connection, audio datagrams into the AudioRing, and state pushes. The getters and the
// ControlState operations are called from other threads under the mutex.
#include "net/transport.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "net/interface_selection.h"
#include "net/trust_store.h"
#include "platform/thread_name.h"

namespace vellantro::net {

namespace {

using platform::SocketHandle;

// The steady clock has no meaningful origin, so these values serve for differences; timeouts built
// on them are not disturbed when the wall clock is set.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::uint8_t code(HelloResult result) {
    return static_cast<std::uint8_t>(result);
}

}  // namespace

std::string_view transportStartName(TransportStart result) {
    switch (result) {
        case TransportStart::Started:
            return "started";
        case TransportStart::AddressNotServable:
            return "address not servable";
        case TransportStart::AlreadyRunning:
            return "already running";
        case TransportStart::UnsupportedFormat:
            return "unsupported stream format";
        case TransportStart::SocketsUnavailable:
            return "sockets unavailable";
        case TransportStart::SocketFailed:
            return "socket failed";
        case TransportStart::BindFailed:
            return "bind failed";
        case TransportStart::ListenFailed:
            return "listen failed";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new result lacks a name.
    return "?";
}

Transport::Transport(AudioRing& ring, PairingPolicy& policy, ControlActionSink* sink)
    : ring_(ring), policy_(policy), sink_(sink) {
    // The reassemblers are allocated once and then reused: closeConnection clears them and
    // onControlBytes dereferences them without a null check.
    for (Connection& c : connections_) {
        c.reassembler = std::make_unique<StreamReassembler>();
    }
}

Transport::~Transport() {
    stop();
}

TransportStart Transport::start(const TransportConfig& config) {
    // The checks up to startSockets acquire nothing, so they may return directly; every later
    // failure has to go through fail.
    if (running_.load()) {
        return TransportStart::AlreadyRunning;
    }
    if (!isServable(config.bindAddress)) {
        return TransportStart::AddressNotServable;
    }
    if (!isSupportedFormat(config.format)) {
        return TransportStart::UnsupportedFormat;
    }
    if (!platform::startSockets()) {
        return TransportStart::SocketsUnavailable;
    }
    // Set before the first step that can fail, so that closeSockets pairs this startSockets with
    // one cleanupSockets.
    socketsStarted_ = true;

    const auto fail = [this](TransportStart result) {
        closeSockets();
        return result;
    };
    listenSocket_ = platform::openSocket(platform::SocketKind::Tcp);
    audioSocket_ = platform::openSocket(platform::SocketKind::Udp);
    if (listenSocket_ == platform::kInvalidSocket || audioSocket_ == platform::kInvalidSocket) {
        return fail(TransportStart::SocketFailed);
    }
    // A restarted host must not wait for the last connection's TIME_WAIT to expire.
    platform::allowQuickRebind(listenSocket_);
    if (!platform::bindIpv4(listenSocket_, {config.bindAddress, config.controlPort}) ||
        !platform::bindIpv4(audioSocket_, {config.bindAddress, config.audioPort})) {
        return fail(TransportStart::BindFailed);
    }
    if (!platform::listenOn(listenSocket_, static_cast<int>(kMaxConnections))) {
        return fail(TransportStart::ListenFailed);
    }
    // receiveDatagrams reads until nothing is left, so a blocking audio socket would hang the
    // network thread on the read after the last datagram.
    if (!platform::setNonBlocking(audioSocket_)) {
        return fail(TransportStart::SocketFailed);
    }
    // Best effort: the kernel's default still works, with less room for bursts.
    platform::setReceiveBufferBytes(audioSocket_, kAudioReceiveBufferBytes);
    // The new socket has no peer yet. A stale true here would keep onDatagram from connecting it
    // to the phone's audio source.
    audioPeerConnected_ = false;
    platform::Ipv4Endpoint control;
    platform::Ipv4Endpoint audio;
    // Reads the endpoints back because a configured port of 0 lets the system choose; the audio
    // port found here is what sendHelloReply tells the phone.
    if (!platform::localEndpoint(listenSocket_, control) ||
        !platform::localEndpoint(audioSocket_, audio)) {
        return fail(TransportStart::BindFailed);
    }
    if (!isServable(control.address)) {
        return fail(TransportStart::AddressNotServable);
    }
    {
        // Taken although the network thread is not running yet: the getters and
        // openBrowserSession, which reads config_.format, may run on other threads. The control
        // state and its revision are left alone, so mute, effects and labels survive a restart.
        std::lock_guard lock(mutex_);
        config_ = config;
        boundAddress_ = control.address;
        boundControlPort_ = control.port;
        boundAudioPort_ = audio.port;
        counters_ = TransportCounters{};
    }
    policy_.resumeQuestions();
    // Must come before the thread starts, since run leaves its loop as soon as it reads false.
    running_.store(true);
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("network");
        run();
    });
    return TransportStart::Started;
}

void Transport::stop() {
    // The exchange lets one caller through, so a second stop, or the destructor after an explicit
    // stop, returns at once.
    if (!running_.exchange(false)) {
        return;
    }
    // The join comes before the connections are touched, because connections_ has no lock and
    // belongs to the network thread while that runs.
    if (thread_.joinable()) {
        thread_.join();
    }
    // A question still open ends unanswered and stores nothing.
    policy_.cancelQuestions();
    // Connections go before the sockets: closing an admitted one can call hearAnySource, which
    // still needs the audio socket.
    closeAllConnections();
    closeSockets();
    std::lock_guard lock(mutex_);
    boundAddress_ = 0;
    boundControlPort_ = 0;
    boundAudioPort_ = 0;
}

// Also the cleanup path of a failed start, so it can run when just one of the two sockets was
// opened.
void Transport::closeSockets() {
    platform::closeSocket(listenSocket_);
    platform::closeSocket(audioSocket_);
    listenSocket_ = platform::kInvalidSocket;
    audioSocket_ = platform::kInvalidSocket;
    if (socketsStarted_) {
        platform::cleanupSockets();
        socketsStarted_ = false;
    }
}

// ---- Getters and ControlState operations (any thread) ------------------------------------

std::uint32_t Transport::boundAddress() const {
    std::lock_guard lock(mutex_);
    return boundAddress_;
}

std::uint16_t Transport::boundControlPort() const {
    std::lock_guard lock(mutex_);
    return boundControlPort_;
}

std::uint16_t Transport::boundAudioPort() const {
    std::lock_guard lock(mutex_);
    return boundAudioPort_;
}

TransportCounters Transport::counters() const {
    std::lock_guard lock(mutex_);
    TransportCounters c = counters_;
    // These three totals are kept by the sequence check and copied in on reading; the matching
    // fields of counters_ itself are not updated.
    c.datagramsLate = audioCheck_.lateTotal();
    c.datagramsImplausible = audioCheck_.implausibleTotal();
    c.audioResyncs = audioCheck_.resyncTotal();
    return c;
}

SessionInfo Transport::sessionInfo() const {
    std::lock_guard lock(mutex_);
    SessionInfo info;
    info.active = sessionSlot_.active();
    info.sessionId = sessionSlot_.sessionId();
    info.sessionsAdmitted = sessionSlot_.admitted();
    info.sessionsRefusedAtAdmission = sessionSlot_.refused();
    info.lastRefusal = sessionSlot_.lastRefusal();
    return info;
}

ControlState Transport::controlState() const {
    std::lock_guard lock(mutex_);
    return controlState_;
}

// Tries the action on a copy and commits it only if the sink agrees, so a refusal leaves state and
// revision untouched. The sink is called with mutex_ held, which is not recursive: a sink that
// calls back into a locking Transport method would deadlock. An accepted favourite leaves the copy
// unchanged but still raises the revision, so the phone is sent the state again.
bool Transport::applyAction(std::uint8_t action) {
    if (action < kActionToggleMute || action > kActionFavourite3) {
        return false;
    }
    std::lock_guard lock(mutex_);
    ControlState candidate = controlState_;
    if (action == kActionToggleMute) {
        candidate.muted = !candidate.muted;
    } else if (action == kActionToggleEffects) {
        candidate.effectsOn = !candidate.effectsOn;
    }
    const bool applied =
        sink_ != nullptr ? sink_->apply(action, candidate) : action <= kActionToggleEffects;
    if (applied) {
        controlState_ = std::move(candidate);
        ++stateRevision_;
    }
    return applied;
}

bool Transport::setFavourite(std::uint32_t index, std::int32_t soundId, std::string_view label) {
    if (index >= kFavouriteCount || label.size() > kMaxLabelBytes) {
        return false;
    }
    std::lock_guard lock(mutex_);
    ControlState candidate = controlState_;
    candidate.labels[index] = std::string(label);
    // The sink comes last in this chain, so it is not asked to take a sound for a label that would
    // then fail validation.
    if (!validateState(candidate) || sink_ == nullptr || !sink_->setFavourite(index, soundId)) {
        return false;
    }
    controlState_ = std::move(candidate);
    ++stateRevision_;
    return true;
}

bool Transport::replaceState(const ControlState& state) {
    if (!validateState(state)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // Unlike setFavourite, this works without a sink: a valid state is then simply stored.
    if (sink_ != nullptr && !sink_->apply(kActionWholeState, state)) {
        return false;
    }
    controlState_ = state;
    ++stateRevision_;
    return true;
}

// ---- Network thread --------------------------------------------------------------------------

void Transport::run() {
    constexpr std::size_t kFixed = 2;  // the listener and the audio socket
    while (running_.load()) {
        // Index 0 is the listener, 1 the audio socket, and the open connections follow without
        // gaps. With connections_[0] and connections_[2] open, count ends at 4 and polled[1]
        // points to connections_[2].
        SocketHandle sockets[kFixed + kMaxConnections] = {listenSocket_, audioSocket_};
        bool readable[kFixed + kMaxConnections] = {};
        Connection* polled[kMaxConnections] = {};
        std::size_t count = kFixed;
        for (Connection& c : connections_) {
            if (c.open()) {
                polled[count - kFixed] = &c;
                sockets[count++] = c.socket;
            }
        }
        // The timeout bounds how long stop waits here and how late the timers run. After a failed
        // wait the sleep keeps the loop from spinning on an error that returns at once.
        if (platform::waitReadable(sockets, readable, count, kSelectTimeoutMs) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSelectTimeoutMs));
            continue;
        }
        // Audio first: the admitted phone's stream never waits behind handshakes.
        if (readable[1]) {
            receiveDatagrams();
        }
        for (std::size_t i = kFixed; i < count; ++i) {
            Connection& c = *polled[i - kFixed];
            // An earlier connection in this loop may have closed this one, for example when the
            // same phone's new hello replaced its session. The socket comparison skips it.
            // Accepting comes after the loop, so a freed slot cannot be refilled in between.
            if (readable[i] && c.socket == sockets[i]) {
                receiveControl(c);
            }
        }
        if (readable[0]) {
            acceptConnection();
        }
        checkTimers();

        // Looked up again here because the reads and timers above may have admitted or closed a
        // connection.
        Connection* admitted = session();
        bool push = false;
        if (admitted != nullptr) {
            std::lock_guard lock(mutex_);
            // Admission sets revisionSent_ to 0 while stateRevision_ starts at 1 and grows, so a
            // new session gets the state in the pass that admits it.
            push = stateRevision_ != revisionSent_;
        }
        if (push && !sendState(*admitted, MessageType::State, 0)) {
            closeConnection(*admitted);
        }
    }
}

// Each open connection is in one of three stages with its own limit: admitted (silence), waiting
// for the user (decision wait) or not yet past its hello (handshake timeout).
void Transport::checkTimers() {
    const std::int64_t now = nowNs();
    const auto elapsed = [now](std::int64_t since, std::uint32_t ms) {
        // The product needs 64 bits: 5000 ms is 5,000,000,000 ns, beyond a 32-bit integer. The
        // difference is signed, so a time stamped after `now` was taken, as admit does below,
        // gives a negative value and counts as not elapsed.
        return now - since >= static_cast<std::int64_t>(ms) * 1'000'000;
    };
    for (Connection& c : connections_) {
        if (!c.open()) {
            continue;
        }
        if (c.sessionId != 0) {
            if (elapsed(c.lastHeardNs, kSessionSilenceMs)) {
                {
                    std::lock_guard lock(mutex_);
                    ++counters_.sessionsExpired;
                }
                closeConnection(c);
            }
        } else if (c.deciding) {
            // The answer is polled once per pass instead of waited for, which keeps audio flowing
            // while the user thinks. It is looked at before the time limit, so an answer found in
            // the last pass still counts.
            if (const std::optional<PairingDecision> answer = policy_.answerFor(c.identityText())) {
                finishDecision(c, *answer);
            } else if (elapsed(c.openedAtNs, kDecisionWaitMs)) {
                refuse(c, code(HelloResult::Rejected));
            }
        } else if (elapsed(c.openedAtNs, config_.handshakeTimeoutMs)) {
            countRefusal();
            closeConnection(c);
        }
    }
    Connection* admitted = session();
    // A session admitted in the loop above has just set lastTrustCheckNs_, so its first recheck
    // comes a full interval later.
    if (admitted != nullptr && elapsed(lastTrustCheckNs_, kTrustRecheckMs)) {
        lastTrustCheckNs_ = now;
        if (!policy_.stillAllowed(admitted->identityText())) {
            closeConnection(*admitted);
        }
    }
    // A phone that changed its audio port would otherwise stay unheard for good.
    if (elapsed(lastAudioNs_, kAudioRelearnMs)) {
        hearAnySource();
    }
}

void Transport::countRefusal() {
    std::lock_guard lock(mutex_);
    ++counters_.sessionsRefused;
}

// Finds the admitted native phone. A browser session has no Connection, so the result is null
// while a browser holds the slot.
Transport::Connection* Transport::session() {
    for (Connection& c : connections_) {
        if (c.open() && c.sessionId != 0) {
            return &c;
        }
    }
    return nullptr;
}

// Returns a closed slot, or makes one by evicting. If one connection is admitted, one is deciding
// and two idle ones opened at 100 and 200, the one from 100 goes. Null means that each connection
// is admitted or waiting for the user.
Transport::Connection* Transport::freeConnection() {
    Connection* oldest = nullptr;
    for (Connection& c : connections_) {
        if (!c.open()) {
            return &c;
        }
        // Only a connection that has said nothing useful yet gives way.
        if (c.sessionId == 0 && !c.deciding &&
            (oldest == nullptr || c.openedAtNs < oldest->openedAtNs)) {
            oldest = &c;
        }
    }
    if (oldest != nullptr) {
        {
            // The lock has its own scope because refuse takes the same mutex through countRefusal.
            // An eviction therefore also shows up in sessionsRefused.
            std::lock_guard lock(mutex_);
            ++counters_.connectionsEvicted;
        }
        refuse(*oldest, code(HelloResult::RefusedSessionBusy));
    }
    return oldest;
}

void Transport::acceptConnection() {
    platform::Ipv4Endpoint peer;
    const SocketHandle accepted = platform::acceptIpv4(listenSocket_, peer);
    // The listener was readable, but the waiting connection can be gone by the time it is
    // accepted.
    if (accepted == platform::kInvalidSocket) {
        return;
    }
    Connection* slot = freeConnection();
    if (slot == nullptr) {
        countRefusal();
        sendHelloReply(accepted, code(HelloResult::RefusedSessionBusy));
        platform::closeSocket(accepted);
        return;
    }
    platform::enableKeepAlive(accepted, kKeepAliveIdleMs, kKeepAliveIntervalMs, kKeepAliveProbes);
    Connection& c = *slot;
    // Only these fields need setting, since closeConnection returned the others to their initial
    // values. openedAtNs starts the handshake timeout.
    c.socket = accepted;
    c.openedAtNs = nowNs();
    c.lastHeardNs = c.openedAtNs;
    c.peerAddress = peer.address;
    c.peerPort = peer.port;
}

void Transport::receiveControl(Connection& c) {
    std::uint8_t buffer[kControlReadBytes];
    const long n = platform::receiveSome(c.socket, buffer, sizeof buffer);
    // Zero is the peer's orderly close and a negative value an error; both end the connection. One
    // read is made per pass, and bytes beyond the buffer make the socket readable again in the
    // next.
    if (n <= 0) {
        closeConnection(c);
        return;
    }
    c.lastHeardNs = nowNs();
    onControlBytes(c, buffer, static_cast<std::size_t>(n));
}

void Transport::receiveDatagrams() {
    std::uint8_t buffer[kDatagramBufferBytes];
    // The batch limit lets control traffic and timers have their turn under a flood of datagrams;
    // what is left waits in the socket buffer for the next pass.
    for (std::size_t i = 0; i < kDatagramBatch; ++i) {
        const platform::DatagramResult r =
            platform::receiveDatagram(audioSocket_, buffer, sizeof buffer);
        if (r.status == platform::DatagramStatus::TooLarge) {
            std::lock_guard lock(mutex_);
            ++counters_.datagramsRejected;
            continue;
        }
        if (r.status != platform::DatagramStatus::Received || r.length == 0) {
            break;
        }
        onDatagram(buffer, r.length, r.source);
    }
}

void Transport::onControlBytes(Connection& c, const std::uint8_t* bytes, std::size_t count) {
    // A peer with another protocol version is told so here, before its bytes reach the
    // reassembler, whose framing belongs to this version.
    if (!c.firstDataSeen) {
        c.firstDataSeen = true;
        if (count >= 3 && bytes[0] == kFrameMagic0 && bytes[1] == kFrameMagic1 &&
            bytes[2] != kProtocolVersion) {
            refuse(c, code(HelloResult::RefusedProtocolVersion));
            return;
        }
    }
    c.reassembler->append(bytes, count);
    Frame frame;
    // open is tested before each frame because a handler may have closed the connection, and
    // frames that followed in the same read must then be ignored.
    while (c.open() && c.reassembler->next(frame)) {
        switch (static_cast<MessageType>(frame.header.type)) {
            case MessageType::Action:
                onAction(c, frame);
                break;
            case MessageType::Hello:
                // A hello on an admitted connection is ignored. One that arrives while the user is
                // still deciding goes through handshake again.
                if (c.sessionId == 0) {
                    handshake(c, frame);
                }
                break;
            default:
                break;  // the host has no use for other frames from the phone
        }
    }
}

void Transport::onAction(Connection& c, const Frame& frame) {
    if (c.sessionId == 0 || frame.header.length != 1 || frame.payload[0] < kActionToggleMute ||
        frame.payload[0] > kActionFavourite3) {
        closeConnection(c);
        return;
    }
    const std::uint32_t sequence = frame.header.sequence;
    // Unsigned distance: a sequence at or behind the last one (modulo 2^32) repeats.
    const bool repeat = c.lastActionValid && sequence - c.lastActionSeq - 1u > 0x7FFFFFFEu;
    if (!repeat) {
        // A refused favourite (no sound, a removed sound, a full queue) changes nothing:
        // the phone hears the unchanged state and keeps its call.
        static_cast<void>(applyAction(frame.payload[0]));
        c.lastActionSeq = sequence;
        c.lastActionValid = true;
    }
    // Repeats are acknowledged too: a phone that missed the first answer gets one without its mute
    // being toggled twice. The ack carries the whole state and marks its revision as sent, so run
    // does not push the same state again.
    if (!sendState(c, MessageType::ActionAck, sequence)) {
        closeConnection(c);
    }
}

void Transport::handshake(Connection& c, const Frame& frame) {
    Hello hello;
    if (!parseHello(frame.payload, frame.header.length, hello)) {
        refuse(c, code(HelloResult::RefusedMalformedIdentity));
        return;
    }
    // Stored before the decision because checkTimers later asks for the answer by this identity,
    // on the connection that carries it.
    c.identity = hello.identity;
    const PairingDecision decision = policy_.decide(hello);
    switch (decision.kind()) {
        case PairingCode::Asking:
            // A phone asking again while its question is open takes over the wait.
            for (Connection& other : connections_) {
                if (&other != &c && other.open() && other.deciding &&
                    lowerHexIdentity(other.identityText()) == lowerHexIdentity(c.identityText())) {
                    refuse(other, code(HelloResult::RefusedSessionBusy));
                }
            }
            c.deciding = true;
            // Restarts the clock, so the decision wait counts from the question and not from the
            // moment the connection was accepted.
            c.openedAtNs = nowNs();
            sendHelloReply(c.socket, code(HelloResult::PendingUserDecision));
            return;
        case PairingCode::QuestionBusy:
            refuse(c, code(HelloResult::RefusedSessionBusy));
            return;
        // The remaining codes are final answers, handled in the same way as one that checkTimers
        // picks up later.
        default:
            finishDecision(c, decision);
            return;
    }
}

void Transport::finishDecision(Connection& c, const PairingDecision& decision) {
    c.deciding = false;
    if (!decision.admits()) {
        refuse(c, code(HelloResult::Rejected));
        return;
    }
    admit(c);
}

void Transport::admit(Connection& c) {
    // The same phone saying hello again has lost its old connection (a roam, a sleep, a
    // new address) even if that one does not know it yet: the new one replaces it.
    Connection* old = session();
    if (old != nullptr &&
        lowerHexIdentity(old->identityText()) == lowerHexIdentity(c.identityText())) {
        closeConnection(*old);
        // Locked only after closeConnection, which takes the same mutex itself.
        std::lock_guard lock(mutex_);
        ++counters_.sessionsReplaced;
    }
    std::uint64_t sessionId = 0;
    std::uint8_t result = 0;
    {
        std::lock_guard lock(mutex_);
        result = sessionSlot_.admit(c.identityText(), c.peerAddress, c.peerPort, true,
                                    config_.format, sessionId);
        if (result == code(HelloResult::Accepted)) {
            audioCheck_.reset();
            ++counters_.sessionsAccepted;
            revisionSent_ = 0;
        } else {
            ++counters_.sessionsRefused;
        }
    }
    // Does not go through refuse, because the refusal was already counted under the lock above and
    // would be counted twice.
    if (result != code(HelloResult::Accepted)) {
        sendHelloReply(c.socket, result);
        closeConnection(c);
        return;
    }
    // The audio socket may still be tied to an earlier source, and the new session can send from
    // another address or port.
    hearAnySource();
    // From here on session finds this connection, so the silence and trust checks apply to it;
    // both clocks therefore start now.
    c.sessionId = sessionId;
    c.lastHeardNs = nowNs();
    lastTrustCheckNs_ = c.lastHeardNs;
    sendHelloReply(c.socket, code(HelloResult::Accepted));
}

void Transport::refuse(Connection& c, std::uint8_t result) {
    countRefusal();
    sendHelloReply(c.socket, result);
    closeConnection(c);
}

// Takes a bare socket so that acceptConnection can also answer a phone for which no slot was
// found. It locks mutex_ through boundAudioPort, so callers must not hold it.
void Transport::sendHelloReply(SocketHandle socket, std::uint8_t result) {
    const std::string text = helloReplyText(result, boundAudioPort());
    std::uint8_t frame[kFrameHeaderBytes + kMaxHelloReplyBytes];
    const std::size_t size =
        encodeFrame(MessageType::Hello, 0, 0, reinterpret_cast<const std::uint8_t*>(text.data()),
                    text.size(), frame, sizeof frame);
    platform::setSendTimeoutMs(socket, kReplySendTimeoutMs);
    // A reply that does not go out changes nothing: a refused connection closes anyway
    // and an admitted phone that missed it fails its next read.
    platform::sendSome(socket, frame, size);
}

bool Transport::sendState(Connection& c, MessageType type, std::uint32_t ackSequence) {
    std::uint8_t frame[kFrameHeaderBytes + kMaxAckPayloadBytes];
    std::uint8_t* payload = frame + kFrameHeaderBytes;
    std::size_t length = 0;
    {
        // Encoding and noting the revision share one lock. A change made right after it raises
        // stateRevision_ above revisionSent_, and run pushes again.
        std::lock_guard lock(mutex_);
        length = type == MessageType::ActionAck
                     ? encodeActionAck(ackSequence, controlState_, payload)
                     : encodeState(controlState_, payload);
        revisionSent_ = stateRevision_;
    }
    FrameHeader header;
    header.type = static_cast<std::uint8_t>(type);
    header.sequence = ++c.outgoingSeq;
    header.length = static_cast<std::uint16_t>(length);
    encodeFrameHeader(header, frame);

    platform::setSendTimeoutMs(c.socket, kStateSendTimeoutMs);
    const std::size_t total = kFrameHeaderBytes + length;
    // The socket timeout limits one send, the deadline the whole frame, so a peer taking a few
    // bytes at a time cannot hold the network thread. A send begun just before 100 ms may add its
    // own 50 ms, about 150 ms in all.
    const std::int64_t deadlineNs =
        nowNs() + static_cast<std::int64_t>(kStateSendBudgetMs) * 1'000'000;
    std::size_t sent = 0;
    while (sent < total && nowNs() < deadlineNs) {
        const long n = platform::sendSome(c.socket, frame + sent, total - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    // False may mean that part of the frame went out. The callers then close the connection,
    // because whatever followed would be read as the rest of that frame.
    return sent == total;
}

void Transport::onDatagram(const std::uint8_t* bytes, std::size_t count,
                           platform::Ipv4Endpoint source) {
    std::int16_t samples[kMaxAudioSamples];
    std::size_t sampleCount = 0;
    DatagramStamp stamp;
    // Taken before the lock, so time spent waiting for the mutex does not count as network delay.
    stamp.arrivalUs = nowNs() / 1000;
    stamp.timed = true;
    {
        std::lock_guard lock(mutex_);
        // A browser session owns the slot: datagrams from its address are not its audio.
        if (!sessionSlot_.active() || browserSessionId_ != 0 ||
            source.address != sessionSlot_.peerAddress()) {
            ++counters_.datagramsRejected;
            return;
        }
        // A datagram must hold exactly one whole frame, with no bytes after it. The sequence check
        // stands last, so malformed frames do not reach it.
        const ParseResult r = parseFrame(bytes, count);
        if (r.status != ParseStatus::Complete || r.frame.header.length > kMaxAudioPayloadBytes ||
            count != kFrameHeaderBytes + r.frame.header.length ||
            !audioCheck_.accept(r.frame.header)) {
            ++counters_.datagramsRejected;
            return;
        }
        stamp.sequence = r.frame.header.sequence;
        stamp.timestamp = r.frame.header.timestamp;
        // Samples are 16 bits wide: a payload of 960 bytes holds 480 of them.
        sampleCount = r.frame.header.length / 2;
        decodeAudioSamples(r.frame.payload, sampleCount, samples);
        ++counters_.datagramsAccepted;
        writeRingLocked(stamp, samples, sampleCount);
    }
    // Only accepted audio gets this far. It keeps a session alive whose phone sends no control
    // bytes, while rejected datagrams neither extend the session nor delay relearning the source.
    lastAudioNs_ = nowNs();
    if (Connection* admitted = session()) {
        admitted->lastHeardNs = lastAudioNs_;
    }
    // From now on the kernel drops every other sender before it takes buffer space.
    if (!audioPeerConnected_) {
        audioPeerConnected_ = platform::connectDatagramPeer(audioSocket_, source);
    }
}

// The ring has one writer at a time: the native network thread or the browser's
// server thread, whichever holds the slot. Writing under the mutex keeps a write of a
// session that just ended from overlapping one of the session that follows.
void Transport::writeRingLocked(const DatagramStamp& stamp, const std::int16_t* samples,
                                std::size_t count) {
    // The ring may take fewer samples than offered: if 400 of 480 fit, framesWritten grows by 400
    // and framesDropped by 80.
    const std::uint64_t written = ring_.write(stamp, samples, count);
    counters_.framesWritten += written;
    counters_.framesDropped += count - written;
}

std::uint64_t Transport::openBrowserSession(std::string_view identity, std::uint32_t peerAddress,
                                            std::uint16_t peerPort) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = 0;
    // Here the same identity does not first close an existing native session, as admit does; the
    // slot alone decides.
    if (sessionSlot_.admit(identity, peerAddress, peerPort, true, config_.format, id) !=
        code(HelloResult::Accepted)) {
        ++counters_.sessionsRefused;
        return 0;
    }
    audioCheck_.reset();
    browserSessionId_ = id;
    ++counters_.sessionsAccepted;
    return id;
}

void Transport::closeBrowserSession(std::uint64_t sessionId) {
    std::lock_guard lock(mutex_);
    // A late or repeated close with an old id does nothing, so it cannot end the session that
    // followed. Zero is tested separately because browserSessionId_ is 0 when no browser is
    // connected, and the two would match.
    if (sessionId == 0 || sessionId != browserSessionId_) {
        return;
    }
    sessionSlot_.release(sessionId);
    audioCheck_.reset();
    browserSessionId_ = 0;
}

AudioVerdict Transport::browserAudio(std::uint64_t sessionId, const FrameHeader& header,
                                     const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    // The id check drops audio still arriving from a browser whose session has ended. The length
    // must match the samples handed over: 480 samples need a header length of 960.
    if (sessionId == 0 || sessionId != browserSessionId_ || header.length != count * 2 ||
        header.length > kMaxAudioPayloadBytes) {
        ++counters_.datagramsRejected;
        return AudioVerdict::Malformed;
    }
    const AudioVerdict verdict = audioCheck_.check(header);
    if (!admitsAudio(verdict)) {
        ++counters_.datagramsRejected;
        return verdict;
    }
    ++counters_.datagramsAccepted;
    DatagramStamp stamp;
    stamp.sequence = header.sequence;
    stamp.timestamp = header.timestamp;
    stamp.arrivalUs = nowNs() / 1000;
    stamp.timed = true;
    writeRingLocked(stamp, samples, count);
    return verdict;
}

bool Transport::browserSessionActive() const {
    std::lock_guard lock(mutex_);
    return browserSessionId_ != 0;
}

// Ends a connection at any stage and returns its slot to the initial state for reuse. It may lock
// mutex_, so callers must not hold it.
void Transport::closeConnection(Connection& c) {
    // The slot is free before the phone can see the close, so whoever watches the
    // session never finds it still held by a connection that has gone.
    if (c.sessionId != 0) {
        {
            std::lock_guard lock(mutex_);
            revisionSent_ = 0;
            sessionSlot_.release(c.sessionId);
            audioCheck_.reset();
        }
        c.sessionId = 0;
        hearAnySource();
    }
    platform::closeSocket(c.socket);
    c.socket = platform::kInvalidSocket;
    c.peerAddress = 0;
    c.peerPort = 0;
    c.firstDataSeen = false;
    c.deciding = false;
    c.openedAtNs = 0;
    c.lastHeardNs = 0;
    c.identity.fill('\0');
    // Bytes of an unfinished frame would otherwise be read as the start of the next connection's
    // stream.
    c.reassembler->clear();
    c.outgoingSeq = 0;
    // Lets the next connection begin its actions at any sequence number.
    c.lastActionValid = false;
    c.lastActionSeq = 0;
}

void Transport::hearAnySource() {
    // The flag makes repeated calls harmless, so callers need not know whether a source was fixed.
    // The next accepted datagram fixes one again.
    if (audioPeerConnected_) {
        platform::disconnectDatagramPeer(audioSocket_);
        audioPeerConnected_ = false;
    }
}

void Transport::closeAllConnections() {
    for (Connection& c : connections_) {
        if (c.open()) {
            closeConnection(c);
        }
    }
}

}  // namespace vellantro::net
