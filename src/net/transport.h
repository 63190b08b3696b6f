// The host's network endpoint for one phone at a time: the control listener, the audio
// socket, the accepted connections (the admitted phone's and a few that have not been
// admitted yet) and the network thread that serves them, plus the ControlState shared
// by phone, studio and hotkeys. start/stop on the host thread; the getters and state
// operations on any thread; the protocol on the network thread, which never waits for
// the user.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "net/audio_ring.h"
#include "net/audio_sequence_check.h"
#include "net/control_action_sink.h"
#include "net/pairing_policy.h"
#include "net/protocol.h"
#include "net/session_slot.h"
#include "net/stream_reassembler.h"
#include "platform/socket.h"

namespace vellantro::net {

struct TransportConfig {
    std::uint32_t bindAddress = 0x7F000001;           // host order; 127.0.0.1 unless a LAN address
    std::uint16_t controlPort = kDefaultControlPort;  // 0 picks a free port
    std::uint16_t audioPort = kDefaultAudioPort;      // 0 picks a free port
    StreamFormat format;
    std::uint32_t handshakeTimeoutMs = 5000;
};

// start's results; the host logs "transport start failed" for any but Started.
enum class TransportStart : std::uint8_t {
    Started = 0,
    AddressNotServable = 1,
    AlreadyRunning = 2,
    UnsupportedFormat = 3,
    SocketsUnavailable = 4,
    SocketFailed = 5,
    BindFailed = 6,
    ListenFailed = 7,
};

// "started", "address not servable", ... for log lines.
std::string_view transportStartName(TransportStart result);

struct TransportCounters {
    std::uint64_t sessionsAccepted = 0;
    std::uint64_t sessionsRefused = 0;
    std::uint64_t datagramsAccepted = 0;
    std::uint64_t datagramsRejected = 0;
    // Among the rejected: sequence not newer, or a jump the timestamp does not follow.
    std::uint64_t datagramsLate = 0;
    std::uint64_t datagramsImplausible = 0;
    // Times the stream started over on a sequence that kept arriving (counted accepted).
    std::uint64_t audioResyncs = 0;
    std::uint64_t framesWritten = 0;
    std::uint64_t framesDropped = 0;
    std::uint64_t sessionsExpired = 0;     // admitted sessions ended by silence
    std::uint64_t sessionsReplaced = 0;    // ended by the same phone's new hello
    std::uint64_t connectionsEvicted = 0;  // pre-hello connections closed for a newer one
};

struct SessionInfo {
    bool active = false;
    std::uint64_t sessionId = 0;
    std::uint64_t sessionsAdmitted = 0;
    std::uint64_t sessionsRefusedAtAdmission = 0;
    std::uint8_t lastRefusal = 0;
};

class Transport {
  public:
    static constexpr std::uint32_t kSelectTimeoutMs = 50;
    static constexpr std::size_t kDatagramBatch = 64;
    static constexpr std::size_t kControlReadBytes = 2048;
    static constexpr std::uint32_t kReplySendTimeoutMs = 250;
    static constexpr std::uint32_t kStateSendTimeoutMs = 50;
    static constexpr std::uint32_t kStateSendBudgetMs = 100;
    // Connections held at once: the admitted phone's plus those not admitted yet (one
    // of which may be waiting for the user). When all are taken the oldest one that has
    // not said hello makes room, so idle connections can never lock a phone out.
    static constexpr std::size_t kMaxConnections = 4;
    // An admitted session that carried neither audio nor control bytes for this long is
    // over: its phone roamed, slept or lost its link.
    static constexpr std::uint32_t kSessionSilenceMs = 5000;
    // TCP keep-alive on every control connection: a dead peer is noticed even when the
    // host has nothing to send.
    static constexpr std::uint32_t kKeepAliveIdleMs = 2000;
    static constexpr std::uint32_t kKeepAliveIntervalMs = 1000;
    static constexpr std::uint32_t kKeepAliveProbes = 3;
    // A connection waiting for the user's answer gives up after this.
    static constexpr std::uint32_t kDecisionWaitMs = 120000;
    // How often the admitted phone is checked against the trust store (a block or a
    // forget in the studio ends its session).
    static constexpr std::uint32_t kTrustRecheckMs = 500;
    // Room for bursts on the audio socket, so that a scheduling hiccup loses nothing.
    static constexpr std::uint32_t kAudioReceiveBufferBytes = 1u << 20;
    // The audio socket hears only the admitted phone's audio source once it is known;
    // when that source goes quiet this long (the phone may have moved to another
    // port), it listens to the phone's address again.
    static constexpr std::uint32_t kAudioRelearnMs = 1000;

    // `ring` and `policy` outlive the transport; `sink` may be null (then only the mute
    // and effects toggles succeed and favourites cannot be set).
    Transport(AudioRing& ring, PairingPolicy& policy, ControlActionSink* sink);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Binds, listens and starts the network thread. Any failure leaves nothing open.
    [[nodiscard]] TransportStart start(const TransportConfig& config);
    // Joins the network thread (within one select timeout) and closes everything. A
    // thread blocked in the pairing prompt is released only by the prompt's answer.
    void stop();

    // The address and ports read back after binding; 0 while stopped.
    std::uint32_t boundAddress() const;
    std::uint16_t boundControlPort() const;
    std::uint16_t boundAudioPort() const;

    TransportCounters counters() const;
    SessionInfo sessionInfo() const;
    ControlState controlState() const;

    // Actions 1..5 (mute, effects, favourites 1..3) through the sink; false for any
    // other code or when the sink refuses (a favourite without a sound, a full queue).
    // The phone gets the new state at the end of the network thread's current pass.
    bool applyAction(std::uint8_t action);
    // Favourite `index` 0..2 shows `label` (at most 48 bytes, a valid label) and plays
    // `soundId`; needs a sink that accepts the sound.
    bool setFavourite(std::uint32_t index, std::int32_t soundId, std::string_view label);
    // Replaces the whole state (validated first) through the sink with action 0.
    bool replaceState(const ControlState& state);

    // A browser phone takes the same one slot as a native phone (any thread). Returns
    // the session id, or 0 when the slot is taken (the browser is told busy). Its audio
    // goes through the same sequence check into the same ring; its datagram counters
    // are the transport's.
    std::uint64_t openBrowserSession(std::string_view identity, std::uint32_t peerAddress,
                                     std::uint16_t peerPort);
    void closeBrowserSession(std::uint64_t sessionId);
    // `header` describes `count` samples of the browser session `sessionId`; the
    // verdict says whether they went on to the ring.
    [[nodiscard]] AudioVerdict browserAudio(std::uint64_t sessionId, const FrameHeader& header,
                                            const std::int16_t* samples, std::size_t count);
    // True while the slot is held by a browser rather than a native phone.
    bool browserSessionActive() const;

  private:
    // One accepted control connection and what the protocol knows about it.
    struct Connection {
        platform::SocketHandle socket = platform::kInvalidSocket;
        std::uint32_t peerAddress = 0;
        std::uint16_t peerPort = 0;
        std::int64_t openedAtNs = 0;
        std::int64_t lastHeardNs = 0;
        bool firstDataSeen = false;
        bool deciding = false;  // said hello; the user is being asked about it
        std::array<char, kIdentityLength> identity{};  // from the hello, case kept
        std::uint64_t sessionId = 0;                   // non-zero once admitted
        std::uint32_t outgoingSeq = 0;
        std::uint32_t lastActionSeq = 0;
        bool lastActionValid = false;
        std::unique_ptr<StreamReassembler> reassembler;

        bool open() const { return socket != platform::kInvalidSocket; }
        std::string_view identityText() const { return {identity.data(), identity.size()}; }
    };

    void run();
    void acceptConnection();
    Connection* freeConnection();
    void receiveControl(Connection& c);
    void receiveDatagrams();
    void onControlBytes(Connection& c, const std::uint8_t* bytes, std::size_t count);
    void onDatagram(const std::uint8_t* bytes, std::size_t count, platform::Ipv4Endpoint source);
    void onAction(Connection& c, const Frame& frame);
    void handshake(Connection& c, const Frame& frame);
    void finishDecision(Connection& c, const PairingDecision& decision);
    void admit(Connection& c);
    void checkTimers();
    void sendHelloReply(platform::SocketHandle socket, std::uint8_t code);
    bool sendState(Connection& c, MessageType type, std::uint32_t ackSequence);
    void refuse(Connection& c, std::uint8_t code);
    void closeConnection(Connection& c);
    void closeAllConnections();
    void hearAnySource();
    Connection* session();
    void countRefusal();
    void closeSockets();
    void writeRingLocked(const DatagramStamp& stamp, const std::int16_t* samples,
                         std::size_t count);

    AudioRing& ring_;
    PairingPolicy& policy_;
    ControlActionSink* const sink_;

    // Network thread only (and start/stop, which happen before and after it).
    TransportConfig config_;
    bool socketsStarted_ = false;
    platform::SocketHandle listenSocket_ = platform::kInvalidSocket;
    platform::SocketHandle audioSocket_ = platform::kInvalidSocket;
    std::array<Connection, kMaxConnections> connections_;
    std::int64_t lastAudioNs_ = 0;
    bool audioPeerConnected_ = false;
    std::int64_t lastTrustCheckNs_ = 0;

    std::atomic<bool> running_{false};
    std::thread thread_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    ControlState controlState_;
    std::uint64_t stateRevision_ = 1;
    std::uint64_t browserSessionId_ = 0;
    std::uint64_t revisionSent_ = 0;
    SessionSlot sessionSlot_;
    AudioSequenceCheck audioCheck_;
    TransportCounters counters_;
    std::uint32_t boundAddress_ = 0;
    std::uint16_t boundControlPort_ = 0;
    std::uint16_t boundAudioPort_ = 0;
};

}  // namespace vellantro::net
