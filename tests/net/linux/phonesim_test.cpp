// phonesim as a separate process against a started transport and discovery responder
// with the real pairing authority (the prompt is scripted: it needs a person otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "net/discovery_responder.h"
#include "net/pairing_authority.h"
#include "net/transport.h"
#include "phonesim/audio_source.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vellantro::net {
namespace {

// Runs the phonesim program against a real transport and discovery responder inside the test
// process and checks both ends of each exchange: the child's text and exit code, and the ring,
// counters and trust store on the host side. The fixture starts the transport first, because the
// responder announces the control port the transport was given. Each phonesim command is a new
// process, so what carries over between commands of one test is the host's state, such as the
// stored trust that spares a second question.
constexpr std::string_view kPhone = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::uint32_t kLoopback = 0x7F000001;

class ApprovingPrompt final : public PairingPrompt {
  public:
    PairingAnswer ask(std::string_view label) override {
        labels.emplace_back(label);
        return PairingAnswer::Approved;
    }
    void cancel() override {}
    void resume() override {}
    std::vector<std::string> labels;
};

class QuietAudit final : public PairingAudit {
  public:
    void record(AuditKind, std::string_view) override { ++records; }
    int records = 0;
};

class PhonesimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TransportConfig config;
        // Port 0 lets the system pick a free port, so a run does not collide with another one or
        // with a host already on this machine; the chosen numbers are read back from the started
        // objects.
        config.controlPort = 0;
        config.audioPort = 0;
        ASSERT_EQ(transport.start(config), net::TransportStart::Started);
        DiscoveryConfig discovery;
        discovery.address = transport.boundAddress();
        discovery.controlPort = transport.boundControlPort();
        discovery.responderPort = 0;
        discovery.dnsPort = 0;
        ASSERT_EQ(responder.start(discovery), net::DiscoveryStart::Started);
    }

    // Appends the same port, identity and label to each command, so separate runs look like one
    // phone to the trust store. The discovery run does not go through here, because it talks to
    // the responder's ports instead.
    testing::ProcessResult phonesim(std::vector<std::string> args) {
        args.insert(args.end(), {"--port", std::to_string(transport.boundControlPort()),
                                 "--identity", std::string(kPhone), "--label", "Pixel sim"});
        return testing::runProcess(VELLANTRO_PHONESIM_PATH, args);
    }

    // Declaration order matters: the authority is built from the three members above it and the
    // transport from the ring and the authority. Destruction runs the other way, so the transport
    // is gone before either of them.
    testing::TempDir dir;
    TrustStore store{dir.path() / "trust" / "devices.txt"};
    ApprovingPrompt prompt;
    QuietAudit audit;
    PairingAuthority authority{store, prompt, audit};
    AudioRing ring{AudioRing::kHostCapacityFrames};
    Transport transport{ring, authority, nullptr};
    DiscoveryResponder responder;
};

TEST_F(PhonesimTest, DiscoversPairsStreamsAndPresses) {
    const testing::ProcessResult found =
        testing::runProcess(VELLANTRO_PHONESIM_PATH,
                            {"discover", "--port", std::to_string(responder.boundResponderPort()),
                             "--dns-port", std::to_string(responder.boundDnsPort())});
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    const std::string port = std::to_string(transport.boundControlPort());
    EXPECT_NE(found.out.find("discover reply port=" + port + " name=Vellantro"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("discover dns port=" + port + " bytes=207"), std::string::npos)
        << found.out;

    const testing::ProcessResult paired = phonesim({"pair"});
    ASSERT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    EXPECT_NE(paired.out.find("reply pending_user_decision\n"), std::string::npos) << paired.out;
    EXPECT_NE(paired.out.find("reply accepted:" + std::to_string(transport.boundAudioPort())),
              std::string::npos);
    EXPECT_NE(paired.out.find("state sequence=1 muted=0 effects=1 reserved=1 actions=1,2,3"),
              std::string::npos)
        << paired.out;
    EXPECT_EQ(prompt.labels, (std::vector<std::string>{"Pixel sim"}));
    EXPECT_EQ(store.lookup(kPhone), TrustStatus::Allowed);

    const testing::ProcessResult streamed =
        phonesim({"stream", "--tone", "1000", "--seconds", "0.5", "--jitter-ms", "3"});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.out << streamed.err;
    EXPECT_NE(streamed.out.find("stream datagrams=50 samples=24000 lost=0"), std::string::npos)
        << streamed.out;
    // 50 datagrams of 480 samples are 24000 samples for the half second. The buffer holds 30000,
    // so samples beyond the tone would show up as a longer result instead of being cut off by the
    // read.
    const std::vector<std::int16_t> tone = phonesim::makeTone(1000, 0.5, 24000);
    std::vector<std::int16_t> received(30000);
    received.resize(ring.read(received.data(), received.size()));
    EXPECT_EQ(received, tone);  // every sample, in order
    EXPECT_EQ(transport.counters().datagramsAccepted, 50u);

    // Two presses of action 1 are numbered upwards from the given sequence, 40 then 41, and switch
    // mute on and off again.
    const testing::ProcessResult pressed = phonesim({"press", "1", "1", "--sequence", "40"});
    ASSERT_EQ(pressed.exitCode, 0) << pressed.out << pressed.err;
    EXPECT_NE(pressed.out.find("ack sequence=40 muted=1"), std::string::npos) << pressed.out;
    EXPECT_NE(pressed.out.find("ack sequence=41 muted=0"), std::string::npos) << pressed.out;
    EXPECT_EQ(prompt.labels.size(), 1u);  // asked once, remembered since
}

TEST_F(PhonesimTest, LossyStreamKeepsSequenceAndTimestampsConsistent) {
    const testing::ProcessResult streamed =
        phonesim({"stream", "--tone", "300", "--seconds", "0.4", "--loss", "0.2", "--seed", "7",
                  "--ppm", "2000", "--stall-every-ms", "100", "--stall-ms", "30"});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.out << streamed.err;
    // Lost datagrams leave gaps the host accepts; nothing sent is rejected.
    const TransportCounters c = transport.counters();
    // 0.4 s is 40 datagrams of 480 samples. At a loss of one in five about 32 arrive; the bounds
    // only require that some were lost and that more than half arrived.
    EXPECT_GT(c.datagramsAccepted, 20u);
    EXPECT_LT(c.datagramsAccepted, 40u);
    EXPECT_EQ(c.datagramsRejected, 0u);
    EXPECT_EQ(c.framesWritten, c.datagramsAccepted * 480);
}

// Bursts of loss and reordering: what phonesim reports matches what the host counted,
// and a reordered datagram is late (the one overtaking it had already been accepted).
TEST_F(PhonesimTest, BurstyLossAndReorderingAreCountedByTheHost) {
    const testing::ProcessResult streamed =
        phonesim({"stream", "--tone", "300", "--seconds", "2", "--loss", "0.1", "--loss-burst", "4",
                  "--reorder", "0.1", "--seed", "11"});
    ASSERT_EQ(streamed.exitCode, 0) << streamed.out << streamed.err;
    const std::regex line("stream datagrams=(\\d+) samples=\\d+ lost=(\\d+) reordered=(\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(streamed.out, m, line)) << streamed.out;
    const std::uint64_t sent = std::stoull(m[1]);
    const std::uint64_t lost = std::stoull(m[2]);
    const std::uint64_t reordered = std::stoull(m[3]);
    // Two seconds make 200 datagrams, and each is reported as either sent or lost, so the two
    // figures must add up exactly.
    EXPECT_EQ(sent + lost, 200u);
    EXPECT_GT(lost, 4u);
    EXPECT_LT(lost, 50u);
    EXPECT_GT(reordered, 4u);
    const TransportCounters c = transport.counters();
    EXPECT_EQ(c.datagramsLate, reordered);
    EXPECT_EQ(c.datagramsAccepted + c.datagramsLate, sent);
    // Late datagrams count among the rejected ones, so equality here shows that none was turned
    // away for another reason.
    EXPECT_EQ(c.datagramsRejected, c.datagramsLate);
}

TEST_F(PhonesimTest, RefusedPhoneAndLanAddressGiveTheirExitCodes) {
    // Blocked before the first contact, so the phone is refused from the store and the approving
    // prompt can't let it in.
    ASSERT_TRUE(store.set(kPhone, TrustStatus::Blocked));
    const testing::ProcessResult refused = phonesim({"pair"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.out.find("reply rejected\nresult refused\n"), std::string::npos)
        << refused.out;
    const testing::ProcessResult lan = phonesim({"pair", "--host", "192.168.1.10"});
    EXPECT_EQ(lan.exitCode, 1);
    EXPECT_NE(lan.err.find("not a loopback address"), std::string::npos);
}

}  // namespace
}  // namespace vellantro::net
