// The transport's network thread: the select loop, the control protocol on the accepted
// connection, audio datagrams into the AudioRing, and state pushes. The getters and the
// ControlState operations are called from other threads under the mutex.
#include "net/transport.h"

#include <chrono>
#include <cstring>

#include "net/interface_selection.h"
#include "platform/thread_name.h"

namespace vellantro::net {

namespace {

using platform::SocketHandle;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::uint8_t code(TransportStart result) {
    return static_cast<std::uint8_t>(result);
}
constexpr std::uint8_t code(HelloResult result) {
    return static_cast<std::uint8_t>(result);
}

}  // namespace

Transport::Transport(AudioRing& ring, PairingPolicy& policy, ControlActionSink* sink)
    : ring_(ring), policy_(policy), sink_(sink) {}

Transport::~Transport() {
    stop();
}

std::uint8_t Transport::start(const TransportConfig& config) {
    if (running_.load()) {
        return code(TransportStart::AlreadyRunning);
    }
    if (!isServable(config.bindAddress)) {
        return code(TransportStart::AddressNotServable);
    }
    if (!isSupportedFormat(config.format)) {
        return code(TransportStart::UnsupportedFormat);
    }
    if (!platform::startSockets()) {
        return code(TransportStart::SocketsUnavailable);
    }
    socketsStarted_ = true;

    const auto fail = [this](TransportStart result) {
        closeSockets();
        return code(result);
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
    if (!platform::listenOn(listenSocket_, 1)) {
        return fail(TransportStart::ListenFailed);
    }
    if (!platform::setNonBlocking(audioSocket_)) {
        return fail(TransportStart::SocketFailed);
    }
    platform::Ipv4Endpoint control;
    platform::Ipv4Endpoint audio;
    if (!platform::localEndpoint(listenSocket_, control) ||
        !platform::localEndpoint(audioSocket_, audio)) {
        return fail(TransportStart::BindFailed);
    }
    if (!isServable(control.address)) {
        return fail(TransportStart::AddressNotServable);
    }
    {
        std::lock_guard lock(mutex_);
        config_ = config;
        boundAddress_ = control.address;
        boundControlPort_ = control.port;
        boundAudioPort_ = audio.port;
        counters_ = TransportCounters{};
    }
    policy_.resumeQuestions();
    running_.store(true);
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("network");
        run();
    });
    return code(TransportStart::Started);
}

void Transport::stop() {
    if (!running_.exchange(false)) {
        return;
    }
    // The network thread may be waiting for the user's answer to a pairing question.
    policy_.cancelQuestions();
    if (thread_.joinable()) {
        thread_.join();
    }
    closeConnection();
    closeSockets();
    std::lock_guard lock(mutex_);
    boundAddress_ = 0;
    boundControlPort_ = 0;
    boundAudioPort_ = 0;
}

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
    if (sink_ != nullptr && !sink_->apply(kActionWholeState, state)) {
        return false;
    }
    controlState_ = state;
    ++stateRevision_;
    return true;
}

// ---- Network thread --------------------------------------------------------------------------

void Transport::run() {
    while (running_.load()) {
        constexpr std::size_t kListen = 0, kAudio = 1, kConnection = 2;
        const SocketHandle polledConnection = connection_;
        const SocketHandle sockets[3] = {listenSocket_, audioSocket_, polledConnection};
        bool readable[3] = {false, false, false};
        const std::size_t count = polledConnection != platform::kInvalidSocket ? 3 : 2;
        if (platform::waitReadable(sockets, readable, count, kSelectTimeoutMs) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSelectTimeoutMs));
            continue;
        }
        if (readable[kListen]) {
            acceptConnection();
        }
        if (readable[kConnection] && connection_ == polledConnection) {
            receiveControl();
        }
        if (readable[kAudio]) {
            receiveDatagrams();
        }

        if (connection_ != platform::kInvalidSocket && sessionId_ == 0 &&
            nowNs() - connectedAtNs_ >=
                static_cast<std::int64_t>(config_.handshakeTimeoutMs) * 1'000'000) {
            countRefusal();
            closeConnection();
        }

        bool push = false;
        if (sessionId_ != 0) {
            std::lock_guard lock(mutex_);
            push = stateRevision_ != revisionSent_;
        }
        if (push && !sendState(MessageType::State, 0)) {
            closeConnection();
        }
    }
}

void Transport::countRefusal() {
    std::lock_guard lock(mutex_);
    ++counters_.sessionsRefused;
}

void Transport::acceptConnection() {
    platform::Ipv4Endpoint peer;
    const SocketHandle accepted = platform::acceptIpv4(listenSocket_, peer);
    if (accepted == platform::kInvalidSocket) {
        return;
    }
    bool busy = connection_ != platform::kInvalidSocket;
    {
        std::lock_guard lock(mutex_);
        busy = busy || sessionSlot_.active();
    }
    if (busy) {
        countRefusal();
        sendHelloReply(accepted, code(HelloResult::RefusedSessionBusy));
        platform::closeSocket(accepted);
        return;
    }
    connection_ = accepted;
    connectedAtNs_ = nowNs();
    peerAddress_ = peer.address;
    peerPort_ = peer.port;
    firstDataSeen_ = false;
    reassembler_.clear();
}

void Transport::receiveControl() {
    std::uint8_t buffer[kControlReadBytes];
    const long n = platform::receiveSome(connection_, buffer, sizeof buffer);
    if (n <= 0) {
        closeConnection();
        return;
    }
    onControlBytes(buffer, static_cast<std::size_t>(n));
}

void Transport::receiveDatagrams() {
    std::uint8_t buffer[kDatagramBufferBytes];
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
        onDatagram(buffer, r.length, r.source.address);
    }
}

void Transport::onControlBytes(const std::uint8_t* bytes, std::size_t count) {
    if (!firstDataSeen_) {
        firstDataSeen_ = true;
        if (count >= 3 && bytes[0] == kFrameMagic0 && bytes[1] == kFrameMagic1 &&
            bytes[2] != kProtocolVersion) {
            countRefusal();
            sendHelloReply(connection_, code(HelloResult::RefusedProtocolVersion));
            closeConnection();
            return;
        }
    }
    reassembler_.append(bytes, count);
    Frame frame;
    while (connection_ != platform::kInvalidSocket && reassembler_.next(frame)) {
        switch (static_cast<MessageType>(frame.header.type)) {
            case MessageType::Action:
                onAction(frame);
                break;
            case MessageType::Hello:
                if (sessionId_ == 0) {
                    handshake(frame);
                }
                break;
            default:
                break;  // the host has no use for other frames from the phone
        }
    }
}

void Transport::onAction(const Frame& frame) {
    if (sessionId_ == 0 || frame.header.length != 1) {
        closeConnection();
        return;
    }
    const std::uint32_t sequence = frame.header.sequence;
    // Unsigned distance: a sequence at or behind the last one (modulo 2^32) repeats.
    const bool repeat = lastActionValid_ && sequence - lastActionSeq_ - 1u > 0x7FFFFFFEu;
    if (!repeat) {
        if (!applyAction(frame.payload[0])) {
            closeConnection();
            return;
        }
        lastActionSeq_ = sequence;
        lastActionValid_ = true;
    }
    if (!sendState(MessageType::ActionAck, sequence)) {
        closeConnection();
    }
}

void Transport::handshake(const Frame& frame) {
    Hello hello;
    if (!parseHello(frame.payload, frame.header.length, hello)) {
        countRefusal();
        sendHelloReply(connection_, code(HelloResult::RefusedMalformedIdentity));
        closeConnection();
        return;
    }
    if (policy_.isUnknown(hello)) {
        sendHelloReply(connection_, code(HelloResult::PendingUserDecision));
    }
    const PairingDecision decision = policy_.decide(hello);  // may wait for the user
    if (!decision.admits()) {
        countRefusal();
        sendHelloReply(connection_, code(HelloResult::Rejected));
        closeConnection();
        return;
    }
    std::uint64_t sessionId = 0;
    std::uint8_t result = 0;
    {
        std::lock_guard lock(mutex_);
        result = sessionSlot_.admit(hello.identityText(), peerAddress_, peerPort_, true,
                                    config_.format, sessionId);
        if (result == code(HelloResult::Accepted)) {
            audioCheck_.reset();
            ++counters_.sessionsAccepted;
        } else {
            ++counters_.sessionsRefused;
        }
    }
    if (result != code(HelloResult::Accepted)) {
        sendHelloReply(connection_, result);
        closeConnection();
        return;
    }
    sessionId_ = sessionId;
    sendHelloReply(connection_, code(HelloResult::Accepted));
}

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

bool Transport::sendState(MessageType type, std::uint32_t ackSequence) {
    std::uint8_t frame[kFrameHeaderBytes + kMaxAckPayloadBytes];
    std::uint8_t* payload = frame + kFrameHeaderBytes;
    std::size_t length = 0;
    {
        std::lock_guard lock(mutex_);
        length = type == MessageType::ActionAck
                     ? encodeActionAck(ackSequence, controlState_, payload)
                     : encodeState(controlState_, payload);
        revisionSent_ = stateRevision_;
    }
    FrameHeader header;
    header.type = static_cast<std::uint8_t>(type);
    header.sequence = ++outgoingSeq_;
    header.length = static_cast<std::uint16_t>(length);
    encodeFrameHeader(header, frame);

    platform::setSendTimeoutMs(connection_, kStateSendTimeoutMs);
    const std::size_t total = kFrameHeaderBytes + length;
    const std::int64_t deadlineNs =
        nowNs() + static_cast<std::int64_t>(kStateSendBudgetMs) * 1'000'000;
    std::size_t sent = 0;
    while (sent < total && nowNs() < deadlineNs) {
        const long n = platform::sendSome(connection_, frame + sent, total - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent == total;
}

void Transport::onDatagram(const std::uint8_t* bytes, std::size_t count, std::uint32_t source) {
    std::int16_t samples[kMaxAudioSamples];
    std::size_t sampleCount = 0;
    {
        std::lock_guard lock(mutex_);
        if (!sessionSlot_.active() || source != sessionSlot_.peerAddress()) {
            ++counters_.datagramsRejected;
            return;
        }
        const ParseResult r = parseFrame(bytes, count);
        if (r.status != ParseStatus::Complete || r.frame.header.length > kMaxAudioPayloadBytes ||
            count != kFrameHeaderBytes + r.frame.header.length ||
            !audioCheck_.accept(r.frame.header)) {
            ++counters_.datagramsRejected;
            return;
        }
        sampleCount = r.frame.header.length / 2;
        decodeAudioSamples(r.frame.payload, sampleCount, samples);
        ++counters_.datagramsAccepted;
    }
    const std::uint64_t written = ring_.write(samples, sampleCount);
    std::lock_guard lock(mutex_);
    counters_.framesWritten += written;
    counters_.framesDropped += sampleCount - written;
}

void Transport::closeConnection() {
    // The session ends before the socket closes: whoever learns of the close from the
    // phone must find the session already over.
    {
        std::lock_guard lock(mutex_);
        revisionSent_ = 0;
        if (sessionId_ != 0) {
            sessionSlot_.release(sessionId_);
            audioCheck_.reset();
            sessionId_ = 0;
        }
    }
    platform::closeSocket(connection_);
    connection_ = platform::kInvalidSocket;
    peerAddress_ = 0;
    peerPort_ = 0;
    firstDataSeen_ = false;
    connectedAtNs_ = 0;
    reassembler_.clear();
    outgoingSeq_ = 0;
    lastActionValid_ = false;
    lastActionSeq_ = 0;
}

}  // namespace vellantro::net
