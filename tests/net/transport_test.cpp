// The transport over real loopback sockets: start results, the handshake and its
// replies, one phone at a time, the handshake timeout, audio datagram rules into the
// AudioRing, remote actions and state pushes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "net/transport.h"
#include "phonesim/phone_client.h"
#include "support/wait_until.h"

namespace vellantro::net {
namespace {

using namespace std::chrono_literals;

// The two identities differ so that a test can play either the same phone coming back or a rival
// phone. Whether the host sees the same text again decides between replacing a session and
// refusing as busy.
constexpr std::string_view kPhone = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::string_view kOtherPhone = "7a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
constexpr std::uint32_t kLoopback = 0x7F000001;
// Upper bound in milliseconds for one read of a reply that should come. A passing test rarely
// waits this long; only a missing frame uses it up.
constexpr std::uint32_t kReadTimeoutMs = 2000;

// Stands in for the pairing authority, whose real prompt needs a person. An "unknown"
// phone is being asked about, and the answer is there on the network thread's next pass.
class FakePolicy final : public PairingPolicy {
  public:
    // Records the identity before answering, because answerFor compares against it later. With
    // unknown set it returns the Asking code and leaves the verdict to answerFor; otherwise the
    // verdict comes back at once from final.
    PairingDecision decide(const Hello& hello) override {
        std::lock_guard lock(mutex);
        ++decisions;
        lastIdentity = std::string(hello.identityText());
        if (unknown) {
            PairingDecision d;
            d.code = static_cast<std::uint8_t>(PairingCode::Asking);
            return d;
        }
        return final();
    }
    // Yields a verdict only for the identity decide saw last, and only while unknown is set. An
    // empty result means that there is no answer for that phone.
    std::optional<PairingDecision> answerFor(std::string_view identity) override {
        std::lock_guard lock(mutex);
        if (!unknown || identity != lastIdentity) {
            return std::nullopt;
        }
        return final();
    }
    bool stillAllowed(std::string_view) override { return approve; }
    void cancelQuestions() override {}
    void resumeQuestions() override {}
    // Returns a copy made under the lock, so the test thread never reads the string while decide
    // is assigning it.
    std::string identity() {
        std::lock_guard lock(mutex);
        return lastIdentity;
    }
    // Both switches are atomic because tests flip them while the transport is already running, and
    // stillAllowed reads approve without taking the mutex.
    std::atomic<bool> unknown{false};
    std::atomic<bool> approve{true};

  private:
    // Called with the mutex already held by decide or answerFor, so it must not lock it again:
    // std::mutex is not recursive. Approval gives code 0 with allowed 1; refusal gives code 1 with
    // allowed 0, which the phone hears as "rejected".
    PairingDecision final() const {
        PairingDecision d;
        d.code = approve ? 0 : 1;
        d.allowed = approve ? 1 : 0;
        return d;
    }
    std::mutex mutex;
    int decisions = 0;
    std::string lastIdentity;
};

// A sink that counts calls for each action and can be told to refuse favourites. Actions up to 2
// succeed whatever the setting; higher ones return favouritesPlay.
class RecordingSink final : public ControlActionSink {
  public:
    bool apply(std::uint8_t action, const ControlState&) override {
        // The count goes up before the result is chosen, so a refused favourite is still recorded.
        // The array has six slots, so action must stay within 0 to 5.
        ++applied[action];
        return action <= 2 || favouritesPlay;
    }
    bool setFavourite(std::uint32_t, std::int32_t soundId) override { return soundId > 0; }
    int applied[6] = {};
    bool favouritesPlay = true;
};

using vellantro::testing::waitUntil;

// The source address a datagram from `sender` arrives with.
std::uint32_t sourceAddressSeenFrom(phonesim::AudioSender& sender) {
    // Sends one byte to a throwaway UDP socket and reports the source address it arrives with. If
    // binding, sending or waiting fails, the result stays 0, which matches no sender, so a caller
    // comparing addresses takes the cautious branch.
    const platform::SocketHandle probe = platform::openSocket(platform::SocketKind::Udp);
    platform::Ipv4Endpoint local;
    std::uint32_t seen = 0;
    // The bind has to come first: port 0 lets the system choose, and localEndpoint can only tell
    // the chosen port afterwards.
    if (platform::bindIpv4(probe, {kLoopback, 0}) && platform::localEndpoint(probe, local)) {
        const std::uint8_t byte = 0;
        bool readable = false;
        if (sender.sendRaw(local, &byte, 1) &&
            platform::waitReadable(&probe, &readable, 1, 1000) > 0) {
            std::uint8_t buffer[16];
            seen = platform::receiveDatagram(probe, buffer, sizeof buffer).source.address;
        }
    }
    platform::closeSocket(probe);
    return seen;
}

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TransportConfig config;
        // Port 0 lets the system pick free ports, so tests do not collide with each other or with
        // a running host. The real numbers are known only after start, which is why control and
        // audio are filled in below it.
        config.controlPort = 0;
        config.audioPort = 0;
        ASSERT_EQ(transport.start(config), net::TransportStart::Started);
        control = {kLoopback, transport.boundControlPort()};
        audio = {kLoopback, transport.boundAudioPort()};
    }

    // Connects, says hello and expects "accepted:<port>" and the first state message.
    void admit(phonesim::PhoneClient& phone, std::string_view identity = kPhone) {
        // ASSERT macros leave only this helper when they fail, not the calling test, which goes on
        // to its next line. After a failure here, later failures in the same test are usually just
        // consequences.
        ASSERT_TRUE(phone.connect(control));
        ASSERT_TRUE(phone.sendHello(identity, "Pixel"));
        phonesim::ReceivedFrame f;
        ASSERT_EQ(phone.read(f, kReadTimeoutMs), phonesim::ReadStatus::Frame);
        ASSERT_EQ(f.text(), "accepted:" + std::to_string(audio.port));
        // The first state message is consumed here too, so the next frame a test reads is one that
        // the test itself caused.
        ASSERT_EQ(phone.read(f, kReadTimeoutMs), phonesim::ReadStatus::Frame);
        ASSERT_EQ(f.header.type, 6);
    }

    // Reads exactly one frame and returns its text. A timeout, a closed connection or a frame of a
    // type other than 4 becomes "<no reply>", so callers can compare strings without checking a
    // status. A frame of the wrong type is used up by this.
    std::string replyTo(phonesim::PhoneClient& phone) {
        phonesim::ReceivedFrame f;
        if (phone.read(f, kReadTimeoutMs) != phonesim::ReadStatus::Frame || f.header.type != 4) {
            return "<no reply>";
        }
        return f.text();
    }

    // Discards frames still queued ahead of the close, then tells a real close from silence: a
    // read that times out gives false. Since replies are thrown away, call replyTo first when the
    // text matters.
    static bool closedByHost(phonesim::PhoneClient& phone) {
        phonesim::ReceivedFrame f;
        phonesim::ReadStatus s;
        while ((s = phone.read(f, kReadTimeoutMs)) == phonesim::ReadStatus::Frame) {
        }
        return s == phonesim::ReadStatus::Closed;
    }

    // UDP gives the sender no answer, so tests poll the counters instead. The argument is the
    // total since the transport started, accepted and rejected together, not the number sent since
    // the last call.
    void waitForDatagrams(std::uint64_t handled) {
        ASSERT_TRUE(waitUntil([&] {
            const TransportCounters c = transport.counters();
            return c.datagramsAccepted + c.datagramsRejected >= handled;
        }));
    }

    // The ring, policy and sink are declared before the transport because members are destroyed in
    // reverse order. The transport is built on all three, so they must outlive it.
    AudioRing ring{AudioRing::kHostCapacityFrames};
    FakePolicy policy;
    RecordingSink sink;
    Transport transport{ring, policy, &sink};
    platform::Ipv4Endpoint control;
    platform::Ipv4Endpoint audio;
};

TEST(TransportStart, ReportsEachRefusalAndStopsCleanly) {
    AudioRing ring(64);
    FakePolicy policy;
    Transport transport(ring, policy, nullptr);
    TransportConfig config;
    config.controlPort = 0;
    config.audioPort = 0;
    // A public internet address, and then 0 below, the wildcard for every interface, are both
    // refused. Each case changes one field and puts it back before the next, so a result can have
    // only one cause.
    config.bindAddress = 0x08080808;
    EXPECT_EQ(transport.start(config), net::TransportStart::AddressNotServable);
    config.bindAddress = 0;
    EXPECT_EQ(transport.start(config), net::TransportStart::AddressNotServable);
    config.bindAddress = kLoopback;
    config.format.sampleRate = 44100;
    EXPECT_EQ(transport.start(config), net::TransportStart::UnsupportedFormat);
    config.format = StreamFormat{};
    config.format.channels = 2;
    EXPECT_EQ(transport.start(config), net::TransportStart::UnsupportedFormat);
    config.format = StreamFormat{};

    // The same object starts after four refusals, which shows that a refused start leaves nothing
    // behind that blocks a later one.
    ASSERT_EQ(transport.start(config), net::TransportStart::Started);
    EXPECT_EQ(transport.boundAddress(), kLoopback);
    EXPECT_NE(transport.boundControlPort(), 0);
    EXPECT_NE(transport.boundAudioPort(), 0);
    EXPECT_EQ(transport.start(config), net::TransportStart::AlreadyRunning);

    // A port already taken by the running transport cannot be bound twice.
    Transport second(ring, policy, nullptr);
    TransportConfig clash = config;
    // Only the control port clashes; the audio port is still 0. A failed start must also leave the
    // bound port at 0, as the next check but one expects.
    clash.controlPort = transport.boundControlPort();
    EXPECT_EQ(second.start(clash), net::TransportStart::BindFailed);
    EXPECT_EQ(second.boundControlPort(), 0);

    transport.stop();
    EXPECT_EQ(transport.boundControlPort(), 0);
    EXPECT_EQ(transport.boundAddress(), 0u);
    // Stopping a second time must be harmless, so callers need not track whether the transport is
    // still running.
    transport.stop();
}

TEST_F(TransportTest, AcceptedReplyIsByteExactAndFollowedByTheFullState) {
    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect(control));
    ASSERT_TRUE(phone.sendHello(kPhone, "Pixel"));
    // Read the raw bytes: header and text exactly as the phone sees them.
    phonesim::ReceivedFrame reply;
    ASSERT_EQ(phone.read(reply, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    const std::string text = "accepted:" + std::to_string(audio.port);
    // Byte 2 is the protocol version and byte 3 the message type, here 4 for a reply. The last
    // byte is filled in below with the text length: "accepted:" has 9 characters and a port at
    // most 5 digits, so 14 at most, and one byte is enough.
    std::uint8_t expected[kFrameHeaderBytes] = {0x41, 0x56, 0x01, 0x04, 0x00, 0, 0,
                                                0,    0,    0,    0,    0,    0, 0};
    expected[13] = static_cast<std::uint8_t>(text.size());
    std::uint8_t actual[kFrameHeaderBytes];
    // The client hands over a parsed header, so it is encoded again to compare it as bytes.
    encodeFrameHeader(reply.header, actual);
    EXPECT_EQ(std::memcmp(actual, expected, sizeof expected), 0);
    EXPECT_EQ(reply.text(), text);

    phonesim::ReceivedFrame state;
    ASSERT_EQ(phone.read(state, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    EXPECT_EQ(state.header.type, 6);
    EXPECT_EQ(state.header.sequence, 1u);
    // Byte 0 is the mute flag and byte 1 the effects flag, so a new transport starts unmuted with
    // effects on. Later tests watch these two bytes change.
    const std::vector<std::uint8_t> initial = {0, 1, 1, 1, 2, 3, 0, 0, 0};
    EXPECT_EQ(state.payload, initial);

    const SessionInfo info = transport.sessionInfo();
    EXPECT_TRUE(info.active);
    EXPECT_EQ(info.sessionId, 1u);
    EXPECT_EQ(transport.counters().sessionsAccepted, 1u);
    EXPECT_EQ(policy.identity(), kPhone);
}

TEST_F(TransportTest, SecondPhoneIsTurnedAwayWithoutDisturbingTheFirst) {
    phonesim::PhoneClient first;
    admit(first);
    phonesim::PhoneClient second;
    ASSERT_TRUE(second.connect(control));
    ASSERT_TRUE(second.sendHello(kOtherPhone, "Tablet"));
    EXPECT_EQ(replyTo(second), "refused_session_busy");
    EXPECT_TRUE(closedByHost(second));
    EXPECT_EQ(transport.counters().sessionsRefused, 1u);

    // The first argument is the sequence number and the second the action. An acknowledgement here
    // shows that refusing the second phone left the first connection working.
    ASSERT_TRUE(first.sendAction(1, 1));
    phonesim::ReceivedFrame ack;
    ASSERT_EQ(first.read(ack, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    EXPECT_EQ(ack.header.type, 5);
    EXPECT_TRUE(transport.sessionInfo().active);
}

TEST_F(TransportTest, HandshakeRefusalsCloseTheConnection) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool approve;
        std::string reply;
    };
    // The buffer starts at the largest size a hello can have and is then cut to the length
    // encodeFrame returns. Extra bytes left at the end would be read by the host as the start of
    // another frame.
    std::vector<std::uint8_t> hello(kFrameHeaderBytes + kMaxHelloPayloadBytes);
    std::uint8_t payload[kMaxHelloPayloadBytes];
    const std::size_t helloLength = encodeHello(kPhone, "P", 1, payload, sizeof payload);
    hello.resize(
        encodeFrame(MessageType::Hello, 0, 0, payload, helloLength, hello.data(), hello.size()));
    std::vector<std::uint8_t> badIdentity = hello;
    // Character 14 of kPhone, counting from 0, is the 4 that opens its third group. Only the
    // payload changes, so the frame header stays valid and the refusal has to come from the
    // identity check.
    badIdentity[kFrameHeaderBytes + 14] = '3';
    std::vector<std::uint8_t> version2 = hello;
    version2[2] = 2;
    const Row rows[] = {
        {"version 2 first", version2, true, "refused_protocol_version"},
        {"malformed identity", badIdentity, true, "refused_malformed_identity"},
        {"user refused", hello, false, "rejected"},
    };
    std::uint64_t refused = 0;
    for (const Row& row : rows) {
        // Set before connecting, because the policy reads it on the network thread once the hello
        // arrives. The first two rows approve, so their refusals cannot come from the policy.
        policy.approve = row.approve;
        phonesim::PhoneClient phone;
        ASSERT_TRUE(phone.connect(control));
        ASSERT_TRUE(phone.sendRaw(row.bytes.data(), row.bytes.size()));
        EXPECT_EQ(replyTo(phone), row.reply) << row.name;
        EXPECT_TRUE(closedByHost(phone)) << row.name;
        // The counter runs on through all rows, so the expected value grows by one for each: 1, 2,
        // 3.
        EXPECT_EQ(transport.counters().sessionsRefused, ++refused) << row.name;
    }
    EXPECT_EQ(transport.counters().sessionsAccepted, 0u);
    EXPECT_FALSE(transport.sessionInfo().active);
}

TEST_F(TransportTest, UnknownPhoneHearsPendingThenTheDecision) {
    policy.unknown = true;
    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect(control));
    // Two stray bytes first: skipped, then the hello is served normally.
    const std::uint8_t stray[] = {0x00, 0xFF};
    ASSERT_TRUE(phone.sendRaw(stray, sizeof stray));
    // The pause makes it likely that the host reads the stray bytes on their own, before the
    // hello, rather than in one piece with it.
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(phone.sendHello(kPhone, "Pixel"));
    EXPECT_EQ(replyTo(phone), "pending_user_decision");
    // The second reply comes without another hello: decide answered Asking, and the verdict then
    // came through answerFor.
    EXPECT_EQ(replyTo(phone), "accepted:" + std::to_string(audio.port));
}

TEST_F(TransportTest, MalformedActionsOrActionsBeforeAdmissionEndTheConnection) {
    {
        phonesim::PhoneClient phone;
        ASSERT_TRUE(phone.connect(control));
        ASSERT_TRUE(phone.sendAction(1, 1));
        EXPECT_TRUE(closedByHost(phone));
    }
    // Actions 1 to 5 are the valid ones, so 0 and 6 sit just outside each end. Each value needs a
    // newly admitted phone because the one before it lost its connection.
    for (const std::uint8_t action : {std::uint8_t{0}, std::uint8_t{6}, std::uint8_t{9}}) {
        phonesim::PhoneClient phone;
        admit(phone);
        ASSERT_TRUE(phone.sendAction(1, action));
        EXPECT_TRUE(closedByHost(phone)) << int(action);
    }
    phonesim::PhoneClient phone;
    admit(phone);
    // Both bytes are valid actions on their own; it is the payload length of two that ends the
    // connection.
    const std::uint8_t two[] = {1, 1};
    ASSERT_TRUE(phone.sendFrame(MessageType::Action, 1, two, 2));
    EXPECT_TRUE(closedByHost(phone));
    EXPECT_FALSE(transport.sessionInfo().active);
}

TEST_F(TransportTest, RefusedFavouriteIsAcknowledgedUnchangedAndTheVoiceKeepsFlowing) {
    sink.favouritesPlay = false;  // favourite 1 has no sound (the default third button)
    phonesim::PhoneClient phone;
    admit(phone);
    phonesim::AudioSender sender;
    ASSERT_TRUE(sender.open(kLoopback));
    std::int16_t samples[480] = {};
    std::uint32_t sequence = 1;
    // The sequence is captured by reference, so a second call carries on where the first stopped.
    // Timestamps follow it in steps of 480: sequence 1 has 0, sequence 2 has 480, and sequence 21,
    // the first of the second batch, has 9600.
    const auto stream = [&](int datagrams) {
        for (int i = 0; i < datagrams; ++i, ++sequence) {
            ASSERT_TRUE(sender.send(audio, sequence, (sequence - 1) * 480, samples, 480));
        }
    };
    stream(20);
    ASSERT_TRUE(waitUntil([&] { return transport.counters().datagramsAccepted == 20; }));
    const ControlState before = transport.controlState();
    for (const std::uint8_t favourite : {std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{5}}) {
        // The favourite number doubles as the sequence number, so 3, 4 and 5 are each newer than
        // the last and none is skipped as a repeat.
        ASSERT_TRUE(phone.sendAction(favourite, favourite));
        phonesim::ReceivedFrame ack;
        ASSERT_EQ(phone.read(ack, kReadTimeoutMs), phonesim::ReadStatus::Frame);
        ASSERT_EQ(ack.header.type, 5) << int(favourite);
        ControlState acked;
        // An acknowledgement starts with the four-byte sequence it answers, and the state follows.
        // Decoding therefore begins at offset 4.
        ASSERT_TRUE(decodeState(ack.payload.data() + 4, ack.payload.size() - 4, acked));
        EXPECT_EQ(acked, before);
    }
    // The sink was asked once and said no, so the unchanged state comes from its refusal and not
    // from the action being dropped earlier.
    EXPECT_EQ(sink.applied[3], 1);
    stream(50);
    ASSERT_TRUE(waitUntil([&] { return transport.counters().datagramsAccepted == 70; }));
    EXPECT_EQ(transport.counters().datagramsRejected, 0u);
    EXPECT_TRUE(transport.sessionInfo().active);
    // The connection is still the phone's: a toggle works as before.
    ASSERT_TRUE(phone.sendAction(10, 1));
    phonesim::ReceivedFrame ack;
    ASSERT_EQ(phone.read(ack, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    EXPECT_EQ(ack.payload[4], 1);
}

TEST_F(TransportTest, RepeatedAndOlderActionsAreAcknowledgedButNotApplied) {
    phonesim::PhoneClient phone;
    admit(phone);
    ASSERT_TRUE(phone.sendHello(kPhone, "again"));  // ignored while admitted: no reply
    struct Step {
        std::uint32_t sequence;
        bool applied;
    };
    // Sequence numbers wrap, so newer means a forward distance of less than half the 32-bit range.
    // From 0xFFFFFFFF to 1 is 2, so 1 is applied, while going back is 0xFFFFFFFE and is not. From
    // 7 to 0x80000006 is 0x7FFFFFFF, the longest step still newer; from there to 6 is exactly
    // 0x80000000 and counts as old.
    const Step steps[] = {{0xFFFFFFFF, true},  {1, true},          {1, false},
                          {0xFFFFFFFF, false}, {7, true},          {7, false},
                          {5, false},          {0x80000006, true}, {6, false}};
    int expectedApplied = 0;
    bool muted = false;
    for (const Step& s : steps) {
        ASSERT_TRUE(phone.sendAction(s.sequence, 1));
        phonesim::ReceivedFrame ack;
        ASSERT_EQ(phone.read(ack, kReadTimeoutMs), phonesim::ReadStatus::Frame);
        ASSERT_EQ(ack.header.type, 5);
        ASSERT_EQ(ack.payload.size(), 4u + 9u);
        const std::uint32_t acked = (std::uint32_t{ack.payload[0]} << 24) |
                                    (std::uint32_t{ack.payload[1]} << 16) |
                                    (std::uint32_t{ack.payload[2]} << 8) | ack.payload[3];
        // Old and repeated actions still get their own sequence echoed, so a phone that resends
        // after a lost acknowledgement can stop waiting.
        EXPECT_EQ(acked, s.sequence);
        if (s.applied) {
            ++expectedApplied;
            muted = !muted;
        }
        EXPECT_EQ(sink.applied[1], expectedApplied) << "sequence " << s.sequence;
        // Action 1 is a toggle, so applying a repeat would flip the mute flag back. The flag at
        // offset 4 must match the count of applied steps only.
        EXPECT_EQ(ack.payload[4], muted ? 1 : 0) << "sequence " << s.sequence;
    }
    // The acknowledgement carried the change: no extra state push follows it.
    phonesim::ReceivedFrame extra;
    // Silence is the expected result here, so the wait is kept short: this read runs to its full
    // 200 ms on every passing run.
    EXPECT_EQ(phone.read(extra, 200), phonesim::ReadStatus::Timeout);
}

TEST_F(TransportTest, StateChangeFromAnotherThreadIsPushed) {
    phonesim::PhoneClient phone;
    admit(phone);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(transport.applyAction(1));  // as a hotkey would
    phonesim::ReceivedFrame push;
    ASSERT_EQ(phone.read(push, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    const auto elapsed = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(push.header.type, 6);
    // Number 1 was the state sent on admission, so the first push after it carries 2.
    EXPECT_EQ(push.header.sequence, 2u);
    EXPECT_EQ(push.payload[0], 1);
    // About one select timeout; generous against a loaded machine.
    EXPECT_LT(elapsed, 1s);

    ASSERT_TRUE(transport.setFavourite(0, 12, "Airhorn"));
    ASSERT_EQ(phone.read(push, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    ControlState state;
    ASSERT_TRUE(decodeState(push.payload.data(), push.payload.size(), state));
    EXPECT_EQ(state.labels[0], "Airhorn");
    // The mute from the first change is still there, because a push carries the whole state and
    // not just what changed.
    EXPECT_TRUE(state.muted);
}

TEST_F(TransportTest, DatagramsFollowSourceSizeAndSequenceRules) {
    phonesim::AudioSender sender;
    ASSERT_TRUE(sender.open(kLoopback));
    std::int16_t samples[725];
    for (int i = 0; i < 725; ++i) {
        // Neighbouring samples differ, so lost, repeated or shifted audio shows up in the final
        // comparison. The values run from -9000 to 17788 and fit 16 bits.
        samples[i] = static_cast<std::int16_t>(i * 37 - 9000);
    }
    // Before any session: rejected.
    ASSERT_TRUE(sender.send(audio, 1, 0, samples, 480));
    waitForDatagrams(1);
    EXPECT_EQ(transport.counters().datagramsRejected, 1u);

    phonesim::PhoneClient phone;
    admit(phone);
    struct Step {
        std::uint32_t sequence;
        std::uint32_t timestamp;
        std::size_t samples;
        bool accepted;
    };
    // After 10 at 1000 with 480 samples, 11 is due at 1480: 1479 is refused, and the refusal does
    // not use up the number. With 12 missing, 13 fits at 1480 + 2 * 480 = 2440, while 99 runs
    // backwards. The 10 that follows is late, and 14 is due at 2440 + 725 = 3165.
    const Step steps[] = {
        {10, 1000, 480, true},     {11, 1479, 480, false}, {11, 1480, 480, true},
        {13, 99, 725, false},      {13, 2440, 725, true},  {10, 0, 10, false},
        {14, 2440 + 725, 1, true},
    };
    std::uint64_t handled = 1;
    std::uint64_t accepted = 0;
    std::vector<std::int16_t> expectedInRing;
    for (const Step& s : steps) {
        ASSERT_TRUE(sender.send(audio, s.sequence, s.timestamp, samples, s.samples));
        // Waiting for each datagram before sending the next ties every counter change to one step.
        waitForDatagrams(++handled);
        if (s.accepted) {
            ++accepted;
            expectedInRing.insert(expectedInRing.end(), samples, samples + s.samples);
        }
        EXPECT_EQ(transport.counters().datagramsAccepted, accepted) << "seq " << s.sequence;
    }

    // Malformed at the datagram level: odd payload, 1452 bytes, header length mismatch,
    // a 2049-byte datagram, garbage.
    std::vector<std::uint8_t> big(kFrameHeaderBytes + 1452, 0);
    encodeFrame(MessageType::Audio, 20, 0, big.data() + kFrameHeaderBytes, 1452, big.data(),
                big.size());
    std::vector<std::uint8_t> odd(kFrameHeaderBytes + 1451, 0);
    FrameHeader h;
    h.type = 1;
    h.sequence = 21;
    h.length = 1451;
    encodeFrameHeader(h, odd.data());
    std::vector<std::uint8_t> trailing(kFrameHeaderBytes + 4, 0);
    // Four bytes follow the header but it announces two, so the datagram's size and its header
    // disagree.
    h.sequence = 22;
    h.length = 2;
    encodeFrameHeader(h, trailing.data());
    std::vector<std::uint8_t> huge(2049, 0x41);
    std::vector<std::uint8_t> garbage = {'n', 'o', 'p', 'e'};
    // From another loopback address: not the admitted phone's, and since the phone's
    // audio arrived the socket hears that phone only, so the kernel drops it unseen.
    // It is sent before the malformed ones, which arrive in order behind it. (Wine sends
    // every loopback datagram from 127.0.0.1, so there the step is left out.)
    phonesim::AudioSender stranger;
    ASSERT_TRUE(stranger.open(0x7F000002));
    // A failed probe returns 0 and also skips this step. The stranger's datagram is not added to
    // handled: if the host did receive it, the rejected total checked below would be one too high.
    if (sourceAddressSeenFrom(stranger) == 0x7F000002) {
        ASSERT_TRUE(stranger.send(audio, 100, 0, samples, 480));
    }
    for (const auto* d : {&big, &odd, &trailing, &huge, &garbage}) {
        ASSERT_TRUE(sender.sendRaw(audio, d->data(), d->size()));
        waitForDatagrams(++handled);
    }
    EXPECT_EQ(transport.counters().datagramsAccepted, accepted);

    const TransportCounters c = transport.counters();
    EXPECT_EQ(c.datagramsAccepted, 4u);
    // Thirteen were handled: one before the session, seven steps and five malformed. Four were
    // accepted, which leaves nine rejected.
    EXPECT_EQ(c.datagramsRejected, handled - 4);
    EXPECT_EQ(c.datagramsLate, 1u);
    EXPECT_EQ(c.datagramsImplausible, 2u);
    EXPECT_EQ(c.framesWritten, expectedInRing.size());
    EXPECT_EQ(c.framesDropped, 0u);
    // Ten spare places let surplus audio show up: read returns how many samples it delivered, and
    // the vector is cut to that before comparing.
    std::vector<std::int16_t> inRing(expectedInRing.size() + 10);
    inRing.resize(ring.read(inRing.data(), inRing.size()));
    EXPECT_EQ(inRing, expectedInRing);
}

TEST_F(TransportTest, FullRingCountsDroppedFrames) {
    AudioRing small(64);
    FakePolicy p;
    Transport t(small, p, nullptr);
    TransportConfig config;
    config.controlPort = 0;
    config.audioPort = 0;
    ASSERT_EQ(t.start(config), net::TransportStart::Started);
    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect({kLoopback, t.boundControlPort()}));
    ASSERT_TRUE(phone.sendHello(kPhone, "P"));
    phonesim::ReceivedFrame f;
    ASSERT_EQ(phone.read(f, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    phonesim::AudioSender sender;
    ASSERT_TRUE(sender.open(kLoopback));
    std::int16_t samples[100] = {};
    // The datagram counts as accepted although it does not fit. With a capacity of 64 frames, 64
    // of its 100 are written and 36 dropped.
    ASSERT_TRUE(sender.send({kLoopback, t.boundAudioPort()}, 1, 0, samples, 100));
    ASSERT_TRUE(waitUntil([&] { return t.counters().datagramsAccepted == 1; }));
    const TransportCounters c = t.counters();
    EXPECT_EQ(c.framesWritten, small.capacity());
    EXPECT_EQ(c.framesDropped, 100 - small.capacity());
}

TEST_F(TransportTest, SessionEndsWhenThePhoneLeavesAndTheNextOneStartsFresh) {
    {
        phonesim::PhoneClient phone;
        admit(phone);
        ASSERT_TRUE(transport.applyAction(2));
    }
    // The phone's connection closes at the end of the block above, but the host notices on its own
    // thread, so the test has to wait before the next phone connects.
    ASSERT_TRUE(waitUntil([&] { return !transport.sessionInfo().active; }));
    phonesim::PhoneClient next;
    ASSERT_TRUE(next.connect(control));
    // The handshake is spelled out because admit would throw away the state message that this test
    // inspects.
    ASSERT_TRUE(next.sendHello(kPhone, "Pixel"));
    EXPECT_EQ(replyTo(next), "accepted:" + std::to_string(audio.port));
    phonesim::ReceivedFrame state;
    ASSERT_EQ(next.read(state, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    // Message numbering starts again for each session, while the control state belongs to the
    // transport and carries over.
    EXPECT_EQ(state.header.sequence, 1u);
    EXPECT_EQ(state.payload[1], 0);  // effects were toggled off by the first session
    EXPECT_EQ(transport.sessionInfo().sessionId, 2u);
    EXPECT_EQ(transport.sessionInfo().sessionsAdmitted, 2u);
}

TEST_F(TransportTest, SilentConnectionIsClosedAfterTheHandshakeTimeout) {
    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect(control));
    const auto start = std::chrono::steady_clock::now();
    phonesim::ReceivedFrame f;
    phonesim::ReadStatus status = phonesim::ReadStatus::Timeout;
    // Short reads in a loop, with ten seconds as the limit, let the test outlast the host's
    // timeout without hanging if the close never comes.
    while (status == phonesim::ReadStatus::Timeout &&
           std::chrono::steady_clock::now() - start < 10s) {
        status = phone.read(f, 500);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, phonesim::ReadStatus::Closed);
    EXPECT_GE(elapsed, 4900ms);  // the default 5000 ms, checked once per loop pass
    // A connection that never says hello counts as a refused session.
    EXPECT_EQ(transport.counters().sessionsRefused, 1u);
}

TEST_F(TransportTest, SilentSessionEndsAfterFiveSecondsUnlessControlTrafficKeepsItAlive) {
    phonesim::PhoneClient phone;
    admit(phone);
    // Frames of type 3 mean nothing to the host, but they are traffic: a phone may use
    // them to keep a session that sends no audio.
    const auto start = std::chrono::steady_clock::now();
    auto quiet = start;
    // Keeps sending past 6.5 seconds, longer than the five-second limit, so the session would have
    // ended if these frames did not count. The time of the last send is kept in quiet, and the
    // expiry is measured from there.
    while (quiet - start < 6500ms) {
        ASSERT_TRUE(phone.sendFrame(static_cast<MessageType>(3), 0, nullptr, 0));
        quiet = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(transport.sessionInfo().active);
    }
    phonesim::ReceivedFrame f;
    phonesim::ReadStatus status = phonesim::ReadStatus::Timeout;
    while (status != phonesim::ReadStatus::Closed &&
           std::chrono::steady_clock::now() - quiet < 15s) {
        status = phone.read(f, 500);
    }
    EXPECT_EQ(status, phonesim::ReadStatus::Closed);
    // The clock is read just after the send returns, when the host may already have the frame, so
    // the bound sits a little under five seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, 4900ms);
    EXPECT_FALSE(transport.sessionInfo().active);
    EXPECT_EQ(transport.counters().sessionsExpired, 1u);
}

TEST_F(TransportTest, TrustedPhoneSayingHelloAgainReplacesItsStaleSession) {
    phonesim::PhoneClient stale;
    admit(stale);
    const std::uint64_t firstSession = transport.sessionInfo().sessionId;
    // The old connection stays open and silent, as after a roam the host cannot know
    // about; another phone still finds the slot taken.
    phonesim::PhoneClient other;
    ASSERT_TRUE(other.connect(control));
    ASSERT_TRUE(other.sendHello(kOtherPhone, "Tablet"));
    EXPECT_EQ(replyTo(other), "refused_session_busy");
    phonesim::PhoneClient back;
    // Uses the same identity as the stale connection, so the host replaces that session where it
    // had just refused the other phone as busy.
    admit(back);
    EXPECT_TRUE(closedByHost(stale));
    EXPECT_NE(transport.sessionInfo().sessionId, firstSession);
    EXPECT_EQ(transport.counters().sessionsReplaced, 1u);
    ASSERT_TRUE(back.sendAction(1, 2));
    phonesim::ReceivedFrame ack;
    ASSERT_EQ(back.read(ack, kReadTimeoutMs), phonesim::ReadStatus::Frame);
    EXPECT_EQ(ack.header.type, 5);
}

TEST_F(TransportTest, IdleConnectionsCannotLockOutAPhone) {
    std::vector<std::unique_ptr<phonesim::PhoneClient>> idle;
    // Takes every connection slot with clients that never say hello. The vector keeps them open,
    // so the next phone gets in only if the host gives one up.
    for (std::size_t i = 0; i < Transport::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<phonesim::PhoneClient>());
        ASSERT_TRUE(idle.back()->connect(control));  // accepted in this order
    }
    phonesim::PhoneClient phone;
    admit(phone);
    // The oldest connection is the one dropped, and it is told why before it closes.
    EXPECT_EQ(replyTo(*idle.front()), "refused_session_busy");
    EXPECT_TRUE(closedByHost(*idle.front()));
    EXPECT_EQ(transport.counters().connectionsEvicted, 1u);
    EXPECT_TRUE(transport.sessionInfo().active);
}

TEST(TransportState, ActionsAndEditsWithoutAPhone) {
    AudioRing ring(64);
    FakePolicy policy;
    // This transport is never started: actions and edits change the control state without any
    // network.
    Transport bare(ring, policy, nullptr);
    EXPECT_FALSE(bare.applyAction(0));
    EXPECT_FALSE(bare.applyAction(6));
    EXPECT_TRUE(bare.applyAction(1));
    EXPECT_TRUE(bare.applyAction(2));
    EXPECT_FALSE(bare.applyAction(3));  // no sink: nothing plays favourites
    EXPECT_FALSE(bare.setFavourite(0, 1, "x"));
    ControlState s = bare.controlState();
    EXPECT_TRUE(s.muted);
    EXPECT_FALSE(s.effectsOn);

    RecordingSink sink;
    Transport withSink(ring, policy, &sink);
    EXPECT_FALSE(withSink.setFavourite(3, 1, "x"));
    // Slots run from 0 to 2, so 3 is out of range above. Here a label of 49 characters is too
    // long, and below a tab is refused as a control character.
    EXPECT_FALSE(withSink.setFavourite(0, 1, std::string(49, 'x')));
    EXPECT_FALSE(withSink.setFavourite(0, 1, "tab\t"));
    EXPECT_FALSE(withSink.setFavourite(0, 0, "x"));  // the sink refuses the sound
    EXPECT_TRUE(withSink.setFavourite(2, 5, "Drum"));
    EXPECT_EQ(withSink.controlState().labels[2], "Drum");

    ControlState bad;
    // The same action on two buttons makes the whole state invalid; the accepted one below uses
    // three different actions.
    bad.actions = {1, 1, 2};
    EXPECT_FALSE(withSink.replaceState(bad));
    ControlState good;
    good.muted = true;
    good.actions = {3, 4, 5};
    EXPECT_TRUE(withSink.replaceState(good));
    // The sink hears of a replaced state as action 0, a number applyAction itself refuses. A count
    // of one also shows that the rejected state never reached it.
    EXPECT_EQ(sink.applied[0], 1);
    EXPECT_EQ(withSink.controlState(), good);
}

}  // namespace
}  // namespace vellantro::net
