// The transport with the real pairing authority, trust file and studio question over
// loopback: a question left open while the user's own phone connects and streams, a
// burst of hellos with fresh identities, and a phone blocked while it streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "net/pairing_authority.h"
#include "net/studio_pairing_prompt.h"
#include "net/transport.h"
#include "phonesim/phone_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace vellantro::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTrusted = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::string_view kStranger = "7a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::size_t kSamplesPerDatagram = 480;

std::string identityNumber(unsigned n) {
    // The text is 36 characters, 8-4-4-4-12 with four hyphens, plus the terminator. For n = 255 it
    // reads 000000ff-0000-4000-8000-0000000000ff, so different numbers give different identities.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

using vellantro::testing::waitUntil;

class CountingAudit final : public PairingAudit {
  public:
    void record(AuditKind, std::string_view) override { ++records; }
    // Atomic, so record() can be called from several threads without a lock.
    std::atomic<int> records{0};
};

class TransportPairingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Trust is stored before the transport starts, so the first hello from this identity
        // already finds it allowed.
        ASSERT_TRUE(store.set(kTrusted, TrustStatus::Allowed));
        TransportConfig config;
        config.controlPort = 0;
        config.audioPort = 0;
        ASSERT_EQ(transport.start(config), net::TransportStart::Started);
        control = {kLoopback, transport.boundControlPort()};
        audio = {kLoopback, transport.boundAudioPort()};
    }
    void TearDown() override { transport.stop(); }

    // The first reply to a hello from `identity`.
    std::string helloReply(phonesim::PhoneClient& phone, std::string_view identity) {
        phonesim::ReceivedFrame f;
        if (!phone.connect(control) || !phone.sendHello(identity, "Phone") ||
            phone.read(f, 2000) != phonesim::ReadStatus::Frame) {
            // No expected reply has this text, so a failed connect, send or read shows up as a
            // mismatch in the calling test.
            return "<no reply>";
        }
        return f.text();
    }

    // Members are built from top to bottom and destroyed in reverse. Each one that takes
    // references therefore comes after what it refers to, and the directory outlives the store
    // whose file is inside it. Keep this order when adding members.
    testing::TempDir dir;
    TrustStore store{dir.path() / "trust" / "devices.txt"};
    StudioPairingPrompt prompt{"Pair", "Allow {label}?"};
    CountingAudit audit;
    PairingAuthority authority{store, prompt, audit};
    AudioRing ring{AudioRing::kHostCapacityFrames * 4};
    Transport transport{ring, authority, nullptr};
    platform::Ipv4Endpoint control;
    platform::Ipv4Endpoint audio;
};

TEST_F(TransportPairingTest, QuestionOpenForTenSecondsWhileTheTrustedPhoneConnectsAndStreams) {
    phonesim::PhoneClient stranger;
    ASSERT_EQ(helloReply(stranger, kStranger), "pending_user_decision");
    // The pending reply can reach the phone before the question is open in the prompt, so the test
    // waits for it.
    ASSERT_TRUE(waitUntil([&] { return prompt.openQuestion().has_value(); }, 5s));

    phonesim::PhoneClient phone;
    EXPECT_TRUE(helloReply(phone, kTrusted).starts_with("accepted"));
    phonesim::AudioSender sender;
    ASSERT_TRUE(sender.open(kLoopback));
    std::int16_t samples[kSamplesPerDatagram] = {};
    const auto start = Clock::now();
    std::uint32_t sequence = 1;
    for (; Clock::now() - start < 10s; ++sequence) {
        // Each send is timed from the common start, not from the previous send, so delays don't
        // add up: sequence 4 is due at 30 ms, and a late loop catches up. At 480 samples every 10
        // ms this is 48,000 samples a second.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (sequence - 1)));
        ASSERT_TRUE(sender.send(audio, sequence, (sequence - 1) * 480, samples, 480));
    }
    // The loop leaves sequence one past the last datagram sent: after three sends it is 4.
    const std::uint64_t sent = sequence - 1;
    // Receiving runs behind sending, so the counter gets time to catch up. Equality demands that
    // every datagram was accepted while the question stood open.
    ASSERT_TRUE(waitUntil([&] { return transport.counters().datagramsAccepted == sent; }, 3s))
        << transport.counters().datagramsAccepted << " of " << sent;
    EXPECT_TRUE(prompt.openQuestion().has_value()) << "the question stayed open throughout";
    EXPECT_TRUE(transport.sessionInfo().active);

    // The user finally answers: the stranger is told, and the slot is still the phone's.
    ASSERT_TRUE(prompt.answer(prompt.openQuestion()->id, PairingAnswer::Approved));
    phonesim::ReceivedFrame f;
    ASSERT_EQ(stranger.read(f, 3000), phonesim::ReadStatus::Frame);
    // Approval and admission are separate: the stranger is refused now because the trusted phone
    // holds the session, yet the store keeps it as allowed for a later hello.
    EXPECT_EQ(f.text(), "refused_session_busy");
    EXPECT_EQ(store.lookup(kStranger), TrustStatus::Allowed);
}

TEST_F(TransportPairingTest, ThousandFreshHellosRaiseOneQuestion) {
    std::size_t pending = 0;
    std::size_t busy = 0;
    for (unsigned i = 0; i < 1000; ++i) {
        // The client is destroyed at the end of each pass, so the first asker is already gone
        // while the others call. Its unanswered question must still hold the place, which gives 1
        // pending reply and 999 busy ones.
        phonesim::PhoneClient phone;
        const std::string reply = helloReply(phone, identityNumber(i));
        // The comparison adds 1 when it matches and 0 otherwise.
        pending += reply == "pending_user_decision";
        busy += reply == "refused_session_busy";
    }
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(busy, 999u);
    EXPECT_EQ(authority.questionsAsked(), 1u);
    // Meanwhile the user's phone gets in at once.
    phonesim::PhoneClient phone;
    EXPECT_TRUE(helloReply(phone, kTrusted).starts_with("accepted"));
}

TEST_F(TransportPairingTest, PhoneBlockedInTheStudioLosesItsSessionAndCannotReturn) {
    phonesim::PhoneClient phone;
    ASSERT_TRUE(helloReply(phone, kTrusted).starts_with("accepted"));
    ASSERT_TRUE(transport.sessionInfo().active);
    // Only the trust store is changed here and nothing is called on the transport, so the session
    // has to end through the authority's view of the store. That happens on another thread, hence
    // the wait that follows.
    ASSERT_TRUE(store.set(kTrusted, TrustStatus::Blocked));  // as the Block button does
    ASSERT_TRUE(waitUntil([&] { return !transport.sessionInfo().active; }, 3s));
    // A fresh client makes a new connection, so the rejection comes from the stored status and not
    // from the ended session.
    phonesim::PhoneClient again;
    EXPECT_EQ(helloReply(again, kTrusted), "rejected");
}

}  // namespace
}  // namespace vellantro::net
