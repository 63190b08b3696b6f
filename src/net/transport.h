// The host's network endpoint for one phone at a time: the control listener, the audio
// socket, the accepted connection and the network thread that serves them, plus the
// ControlState shared by phone, studio and hotkeys. start/stop on the host thread; the
// getters and state operations on any thread; the protocol on the network thread.
#pragma once

#include <atomic>
#include <cstdint>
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

    // `ring` and `policy` outlive the transport; `sink` may be null (then only the mute
    // and effects toggles succeed and favourites cannot be set).
    Transport(AudioRing& ring, PairingPolicy& policy, ControlActionSink* sink);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Binds, listens and starts the network thread; returns a TransportStart value. Any
    // failure leaves nothing open.
    std::uint8_t start(const TransportConfig& config);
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
    // other code or when the sink refuses. The phone gets the new state at the end of
    // the network thread's current pass.
    bool applyAction(std::uint8_t action);
    // Favourite `index` 0..2 shows `label` (at most 48 bytes, a valid label) and plays
    // `soundId`; needs a sink that accepts the sound.
    bool setFavourite(std::uint32_t index, std::int32_t soundId, std::string_view label);
    // Replaces the whole state (validated first) through the sink with action 0.
    bool replaceState(const ControlState& state);

  private:
    void run();
    void acceptConnection();
    void receiveControl();
    void receiveDatagrams();
    void onControlBytes(const std::uint8_t* bytes, std::size_t count);
    void onDatagram(const std::uint8_t* bytes, std::size_t count, std::uint32_t source);
    void onAction(const Frame& frame);
    void handshake(const Frame& frame);
    void sendHelloReply(platform::SocketHandle socket, std::uint8_t code);
    bool sendState(MessageType type, std::uint32_t ackSequence);
    void closeConnection();
    void countRefusal();
    void closeSockets();

    AudioRing& ring_;
    PairingPolicy& policy_;
    ControlActionSink* const sink_;

    // Network thread only (and start/stop, which happen before and after it).
    TransportConfig config_;
    bool socketsStarted_ = false;
    platform::SocketHandle listenSocket_ = platform::kInvalidSocket;
    platform::SocketHandle audioSocket_ = platform::kInvalidSocket;
    platform::SocketHandle connection_ = platform::kInvalidSocket;
    std::uint32_t peerAddress_ = 0;
    std::uint16_t peerPort_ = 0;
    std::uint64_t sessionId_ = 0;
    bool firstDataSeen_ = false;
    std::int64_t connectedAtNs_ = 0;
    std::uint32_t outgoingSeq_ = 0;
    std::uint32_t lastActionSeq_ = 0;
    bool lastActionValid_ = false;
    StreamReassembler reassembler_;

    std::atomic<bool> running_{false};
    std::thread thread_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    ControlState controlState_;
    std::uint64_t stateRevision_ = 1;
    std::uint64_t revisionSent_ = 0;
    SessionSlot sessionSlot_;
    AudioSequenceCheck audioCheck_;
    TransportCounters counters_;
    std::uint32_t boundAddress_ = 0;
    std::uint16_t boundControlPort_ = 0;
    std::uint16_t boundAudioPort_ = 0;
};

}  // namespace vellantro::net
