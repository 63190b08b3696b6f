// The discovery responder over loopback with a test clock: reply bytes, the DNS answer,
// what is ignored, the shared rate table and the subnet rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "dns_question_bytes.h"
#include "net/discovery_responder.h"
#include "net/interface_selection.h"

namespace vellantro::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001;

TEST(DiscoveryRateTable, OneReplyPerAskerPer250Ms) {
    DiscoveryRateTable table;
    EXPECT_TRUE(table.allow(1, 1000));
    EXPECT_FALSE(table.allow(1, 1100));
    EXPECT_FALSE(table.allow(1, 1249));
    // 300 ms after the reply at 1000, but just 51 ms after the refusal at 1249: a refused question
    // doesn't start the wait again.
    EXPECT_TRUE(table.allow(1, 1300));
    EXPECT_TRUE(table.allow(2, 1300));  // another asker is independent
}

TEST(DiscoveryRateTable, SeventeenthAskerReplacesTheOldest) {
    DiscoveryRateTable table;
    // Fills all 16 entries with askers 100 to 115, last answered at 1000 to 1015. At 1100 none of
    // them is 250 ms old, so the next asker can't simply take an expired entry.
    for (std::uint32_t a = 0; a < 16; ++a) {
        ASSERT_TRUE(table.allow(100 + a, 1000 + a));
    }
    EXPECT_TRUE(table.allow(200, 1100));   // takes asker 100's entry (oldest)
    EXPECT_FALSE(table.allow(101, 1101));  // still remembered
    EXPECT_TRUE(table.allow(100, 1101));   // forgotten, so new again
}

TEST(DiscoveryRateTable, RotatingAskersMeetTheBoundForAllReplies) {
    DiscoveryRateTable table;
    std::uint32_t allowed = 0;
    for (std::uint32_t round = 0; round < 10; ++round) {  // 100 askers, each every 100 ms
        // With 16 entries for 100 askers, an asker is forgotten before its next turn, so the limit
        // for a single asker can't hold the total down. The bound over all replies has to.
        for (std::uint32_t a = 0; a < 100; ++a) {
            allowed += table.allow(1000 + a, 5000 + round * 100) ? 1 : 0;
        }
    }
    EXPECT_EQ(allowed, DiscoveryRateTable::kMaxRepliesPerWindow);
    // The window opened with the first question at 5000, so 6000 is one second later and the count
    // starts afresh.
    EXPECT_TRUE(table.allow(7, 6000));  // a new window
    // A refused asker was not recorded: it is answered once the budget allows.
    EXPECT_TRUE(table.allow(1099, 6000));
}

TEST(DiscoverySubnet, AnswersOnlyOnLinkAskers) {
    const std::uint32_t host = 0xC0A8010A;  // 192.168.1.10/24
    EXPECT_TRUE(isOnSubnet(0xC0A80123, host, 0xFFFFFF00));
    EXPECT_FALSE(isOnSubnet(0xC0A80223, host, 0xFFFFFF00));
    EXPECT_FALSE(isOnSubnet(0x08080808, host, 0xFFFFFF00));
    EXPECT_TRUE(isOnSubnet(0x7F123456, kLoopback, 0xFF000000));
    EXPECT_FALSE(isOnSubnet(0x0A000001, kLoopback, 0xFF000000));
}

// Runs a responder on loopback and one UDP socket that plays the asker. The rate limit follows
// nowMs, so a test passes the 250 ms by adding to it instead of sleeping; waiting for a reply
// still takes real time. Each test gets a new fixture and so starts with an empty rate table.
class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DiscoveryConfig config;
        config.address = kLoopback;
        config.controlPort = 45876;
        // Port 0 lets the system pick a free port, which is why the tests ask the responder for
        // its bound ports.
        config.responderPort = 0;
        config.dnsPort = 0;
        ASSERT_EQ(responder.start(config), net::DiscoveryStart::Started);
        ASSERT_TRUE(platform::startSockets());
        asker = platform::openSocket(platform::SocketKind::Udp);
        ASSERT_TRUE(platform::bindIpv4(asker, {kLoopback, 0}));
    }
    void TearDown() override {
        platform::closeSocket(asker);
        platform::cleanupSockets();
    }

    void send(std::uint16_t port, const Bytes& bytes) {
        ASSERT_TRUE(platform::sendDatagram(asker, bytes.data(), bytes.size(), {kLoopback, port}));
    }

    // The next datagram the asker receives, or empty after 1 s.
    Bytes receive(std::uint32_t timeoutMs = 1000) {
        bool readable = false;
        // Zero or less covers a timeout as well as an error; both give the empty result that a
        // test for silence looks for.
        if (platform::waitReadable(&asker, &readable, 1, timeoutMs) <= 0) {
            return {};
        }
        std::uint8_t buffer[1500];
        const platform::DatagramResult r = platform::receiveDatagram(asker, buffer, sizeof buffer);
        return Bytes(buffer, buffer + r.length);
    }

    static Bytes query() {
        Bytes q(kDiscoveryQueryBytes);
        encodeDiscoveryQuery(q.data());
        return q;
    }

    static Bytes question(std::uint16_t type, std::uint16_t id = 0x4242) {
        Bytes q(64);
        // The encoder returns the length it used, and the 64 bytes of room are cut to it so that
        // no padding is sent.
        q.resize(encodeServiceQuestion(id, type, q.data(), q.size()));
        return q;
    }

    // Declared before the responder, whose clock reads it: members are destroyed in reverse order,
    // so the clock's value outlives the responder. It is atomic because the test changes it while
    // the responder is running.
    std::atomic<std::uint64_t> nowMs{10'000};
    DiscoveryResponder responder{[this] { return nowMs.load(); }};
    platform::SocketHandle asker = platform::kInvalidSocket;
};

TEST_F(DiscoveryTest, AnswersQueryAndDnsQuestionByteForByte) {
    send(responder.boundResponderPort(), query());
    Bytes reply = receive();
    Bytes expected(kDiscoveryReplyBytes);
    encodeDiscoveryReply(45876, expected.data());
    EXPECT_EQ(reply, expected);
    // Literal bytes pin the format itself, where the comparison above would follow a change in the
    // encoder. 0xB3 0x34 is the control port, 45876, high byte first.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8),
              Bytes({'V', 'L', 'D', 'R', 1, 0xB3, 0x34, 9}));

    // Takes the asker past the 250 ms; without it the DNS question would be refused because of the
    // reply just sent.
    nowMs += 300;
    send(responder.boundDnsPort(), question(kDnsTypePtr, 0x0102));
    reply = receive();
    expected.resize(kDnsBufferBytes);
    expected.resize(encodeDnsResponse(0x0102, 45876, expected.data(), expected.size()));
    ASSERT_EQ(reply.size(), 207u);
    EXPECT_EQ(reply, expected);
}

TEST_F(DiscoveryTest, IgnoresEverythingElse) {
    Bytes q31 = query();
    q31.pop_back();
    Bytes q33 = query();
    q33.push_back(0);
    Bytes version2 = query();
    // Byte 4, after the four letters, holds the version.
    version2[4] = 2;
    Bytes response = question(kDnsTypePtr);
    // The top bit of the third header byte marks a DNS message as a response rather than a
    // question.
    response[2] |= 0x80;
    const Bytes split = threeLabelServiceQuestion();

    // Each ignored datagram is followed by a valid one on the same socket: the first
    // answer that comes back must be for the valid one.
    struct Row {
        const char* name;
        bool dns;
        Bytes bytes;
    };
    const Row rows[] = {
        {"31-byte query", false, q31},     {"33-byte query", false, q33},
        {"version 2", false, version2},    {"TXT question", true, question(kDnsTypeTxt)},
        {"A question", true, question(1)}, {"response bit", true, response},
        {"three labels", true, split},     {"too large", false, Bytes(1600, 'V')},
    };
    for (const Row& row : rows) {
        // Every row asks from the same address, so the clock must move on for the valid datagram
        // to be answered.
        nowMs += 300;
        const std::uint16_t port =
            row.dns ? responder.boundDnsPort() : responder.boundResponderPort();
        send(port, row.bytes);
        send(port, row.dns ? question(kDnsTypeSrv, 0x7777) : query());
        const Bytes reply = receive();
        EXPECT_EQ(reply.size(), row.dns ? 207u : 17u) << row.name;
        // The valid question has id 0x7777 and the ignored ones have other ids. The id is echoed
        // in the reply, so its first byte tells which question was answered.
        if (row.dns && reply.size() >= 2) {
            EXPECT_EQ(reply[0], 0x77) << row.name;
        }
    }
}

TEST_F(DiscoveryTest, RateLimitIsSharedByBothProtocols) {
    send(responder.boundResponderPort(), query());
    EXPECT_EQ(receive().size(), 17u);
    nowMs += 100;
    send(responder.boundResponderPort(), query());
    // The first DNS question of this test, yet refused: the asker's last reply counts whichever
    // protocol carried it.
    send(responder.boundDnsPort(), question(kDnsTypePtr));
    EXPECT_TRUE(receive(200).empty());
    nowMs += 200;  // 300 ms after the first reply
    send(responder.boundDnsPort(), question(kDnsTypePtr));
    EXPECT_EQ(receive().size(), 207u);
}

TEST(DiscoveryStartup, RefusesUnservableAddressesAndSecondStart) {
    DiscoveryResponder responder;
    DiscoveryConfig config;
    config.controlPort = 1;
    config.responderPort = 0;
    config.dnsPort = 0;
    config.address = 0;
    // A refused start leaves the responder unstarted, so the same object can go on to the valid
    // address below.
    EXPECT_EQ(responder.start(config), net::DiscoveryStart::AddressNotServable);
    config.address = 0x08080808;
    EXPECT_EQ(responder.start(config), net::DiscoveryStart::AddressNotServable);
    config.address = kLoopback;
    ASSERT_EQ(responder.start(config), net::DiscoveryStart::Started);
    EXPECT_NE(responder.boundDnsPort(), 0);
    EXPECT_EQ(responder.start(config), net::DiscoveryStart::AlreadyStarted);
    responder.stop();
    // After a stop the port reads 0 again, as no socket is bound any more.
    EXPECT_EQ(responder.boundDnsPort(), 0);
    EXPECT_EQ(responder.start(config),
              net::DiscoveryStart::Started);  // a stopped responder may start again
}

}  // namespace
}  // namespace vellantro::net
