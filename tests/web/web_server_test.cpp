// The browser phone server on loopback, spoken to over real TLS by a stand-in browser:
// the page, the redirect, the bounds, pairing by token and key, and audio into the ring.
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "net/audio_ring.h"
#include "net/transport.h"
#include "phonesim/phone_client.h"
#include "support/fixed_pairing_policy.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "web/browser_audio_frame.h"
#include "web_test_client.h"

namespace vellantro::web {
namespace {

using namespace std::chrono_literals;
using testing::WebTestClient;

constexpr std::uint32_t kLoopback = 0x7F000001;

using vellantro::testing::waitUntil;

std::vector<std::uint8_t> audioFrame(std::uint32_t sequence, std::uint32_t position,
                                     std::int16_t value) {
    std::vector<std::uint8_t> bytes(kBrowserFrameBytes, 0);
    bytes[0] = 'V';
    bytes[1] = 1;
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(position >> (8 * i));
    }
    for (std::size_t s = 0; s < kBrowserFrameSamples; ++s) {
        bytes[12 + 2 * s] = static_cast<std::uint8_t>(value);
        bytes[13 + 2 * s] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
    }
    return bytes;
}

class WebServerTest : public ::testing::Test {
  protected:
    WebServerTest() : dataHome(temp.path()) {}

    void SetUp() override {
        ASSERT_EQ(transport.start(transportConfig()), net::TransportStart::Started);
        HostCertificate certificate;
        ASSERT_NE(loadOrCreateHostCertificate(temp.path() / "web", "testhost", {kLoopback}, false,
                                              certificate),
                  CertificateLoad::Failed);
        server = std::make_unique<WebServer>(transport, pairing, certificate, logger, limits());
        ASSERT_EQ(server->start(kLoopback, 0), WebStart::Started);
        port = server->boundPort();
    }
    void TearDown() override {
        server->stop();
        transport.stop();
    }

    virtual WebServerLimits limits() const { return {}; }

    static net::TransportConfig transportConfig() {
        net::TransportConfig config;
        config.bindAddress = kLoopback;
        config.controlPort = 0;
        config.audioPort = 0;
        return config;
    }

    std::string token() {
        BrowserPairing::Clock::duration remaining{};
        return pairing.currentToken(BrowserPairing::Clock::now(), remaining);
    }

    // Pairs a new browser with the current token; returns its key.
    std::string pairedKey(WebTestClient& client) {
        EXPECT_TRUE(client.openSocket());
        EXPECT_TRUE(client.sendText("token " + token() + " Test phone"));
        const std::optional<std::string> reply = client.readText();
        EXPECT_TRUE(reply && reply->rfind("key ", 0) == 0) << reply.value_or("(none)");
        return reply && reply->size() > 4 ? reply->substr(4) : std::string();
    }

    std::uint64_t ringFrames() {
        std::int16_t buffer[4096];
        std::uint64_t total = 0;
        for (std::uint64_t n; (n = ring.read(buffer, 4096)) > 0;) {
            total += n;
            lastSample = buffer[n - 1];
        }
        return total;
    }

    testing::TempDir temp;
    testing::ScopedDataHome dataHome;
    core::Logger logger;
    vellantro::testing::FixedPairingPolicy policy{true};
    net::AudioRing ring{net::AudioRing::kHostCapacityFrames};
    net::Transport transport{ring, policy, nullptr};
    BrowserPairing pairing{temp.path() / "trust" / "browsers"};
    std::unique_ptr<WebServer> server;
    std::uint16_t port = 0;
    std::int16_t lastSample = 0;
};

TEST_F(WebServerTest, ServesThePageOverTlsAndRedirectsPlainHttp) {
    WebTestClient client(port);
    const auto page = client.get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("getUserMedia"), std::string::npos);
    EXPECT_NE(page->policy.find("default-src 'none'"), std::string::npos);
    // No address of anything but this host appears in the page.
    EXPECT_EQ(page->body.find("http://"), std::string::npos);
    EXPECT_EQ(page->body.find("src=\"http"), std::string::npos);

    const auto missing = client.get("/other");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    const auto plain = client.getPlain("/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 301);
    EXPECT_EQ(plain->location, "https://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_TRUE(plain->body.empty());
}

TEST_F(WebServerTest, OversizedHeadersAreRefused) {
    WebTestClient client(port);
    EXPECT_FALSE(client.get("/", std::string(20000, 'x')));
    EXPECT_TRUE(client.get("/", std::string(1000, 'x')));
}

TEST_F(WebServerTest, TokenAdmitsOnceAndTheKeyReconnects) {
    WebTestClient first(port);
    const std::string usedToken = token();
    const std::string key = pairedKey(first);
    ASSERT_EQ(key.size(), BrowserPairing::kKeyHexChars);
    EXPECT_TRUE(transport.browserSessionActive());

    // Only the hash of the key is stored.
    const std::string stored = testing::readFile(temp.path() / "trust" / "browsers");
    EXPECT_EQ(stored.find(key), std::string::npos);
    EXPECT_NE(stored.find(sha256Hex(key)), std::string::npos);

    // A second browser with the used token is refused, and gets nothing else.
    WebTestClient second(port);
    ASSERT_TRUE(second.openSocket());
    ASSERT_TRUE(second.sendText("token " + usedToken + " Other"));
    EXPECT_EQ(second.readText(), "refused");

    // With the slot taken, a known browser is told busy.
    WebTestClient third(port);
    ASSERT_TRUE(third.openSocket());
    ASSERT_TRUE(third.sendText("key " + key + " Test phone"));
    EXPECT_EQ(third.readText(), "busy");

    // Once the first goes, its key brings it back.
    first.close();
    ASSERT_TRUE(waitUntil([&] { return !transport.browserSessionActive(); }));
    WebTestClient again(port);
    ASSERT_TRUE(again.openSocket());
    ASSERT_TRUE(again.sendText("key " + key + " Test phone"));
    EXPECT_EQ(again.readText(), "ok");

    // The log never holds a secret.
    const std::string log = testing::readFile(logger.path());
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find(usedToken), std::string::npos);
}

TEST_F(WebServerTest, WithoutTokenOrKeyNothingIsAdmitted) {
    const std::string expiredOrWrong[] = {"token " + std::string(32, '0') + " x",
                                          "key " + std::string(64, 'a') + " x", "token short x",
                                          "hello", "token " + token() + "0 x"};
    for (const std::string& first : expiredOrWrong) {
        WebTestClient client(port);
        ASSERT_TRUE(client.openSocket());
        ASSERT_TRUE(client.sendText(first));
        EXPECT_EQ(client.readText(), "refused") << first;
    }
    // A foreign page cannot open the socket at all.
    WebTestClient foreign(port);
    EXPECT_FALSE(foreign.openSocket("https://elsewhere.example"));
    EXPECT_FALSE(transport.browserSessionActive());
    EXPECT_EQ(server->counters().admissions, 0u);
}

TEST_F(WebServerTest, ExpiredTokenIsRefused) {
    std::string key;
    const auto start = BrowserPairing::Clock::now();
    BrowserPairing::Clock::duration remaining{};
    const std::string t = pairing.currentToken(start, remaining);
    EXPECT_EQ(pairing.admitToken(t, "x", start + BrowserPairing::kTokenLifetime, key),
              BrowserAdmission::BadToken);
    // The studio then shows a new one.
    EXPECT_NE(pairing.currentToken(start + BrowserPairing::kTokenLifetime, remaining), t);
}

TEST_F(WebServerTest, AudioReachesTheRingAndBadFramesDoNotHarmIt) {
    WebTestClient client(port);
    pairedKey(client);
    for (std::uint32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(client.sendBinary(audioFrame(i, i * 480, 1000)));
    }
    ASSERT_TRUE(waitUntil([&] { return server->counters().framesAccepted == 10; }));
    EXPECT_EQ(ringFrames(), 10 * kBrowserFrameSamples);
    EXPECT_EQ(lastSample, 1000);

    // Wrong sizes, headers, an old sequence, an implausible jump, text noise: dropped.
    std::vector<std::uint8_t> shortFrame = audioFrame(10, 4800, 5);
    shortFrame.resize(100);
    std::vector<std::uint8_t> badMagic = audioFrame(10, 4800, 5);
    badMagic[0] = 'X';
    ASSERT_TRUE(client.sendBinary(shortFrame));
    ASSERT_TRUE(client.sendBinary(badMagic));
    ASSERT_TRUE(client.sendBinary(audioFrame(3, 1440, 5)));
    ASSERT_TRUE(client.sendBinary(audioFrame(11, 4800 + 480 * 500, 5)));
    ASSERT_TRUE(client.sendText("action 99"));
    ASSERT_TRUE(client.sendBinary(audioFrame(10, 4800, 2000)));
    ASSERT_TRUE(waitUntil([&] { return server->counters().framesAccepted == 11; }));
    EXPECT_EQ(server->counters().framesRejected, 4u);
    EXPECT_EQ(ringFrames(), kBrowserFrameSamples);
    EXPECT_EQ(lastSample, 2000);

    // A message over the size limit closes that socket (the send may fail half-way).
    client.sendBinary(std::vector<std::uint8_t>(64 * 1024, 1));
    ASSERT_TRUE(waitUntil([&] { return !transport.browserSessionActive(); }));
}

TEST_F(WebServerTest, MicrophoneButtonMutesAndTheStateComesBack) {
    WebTestClient client(port);
    pairedKey(client);
    ASSERT_TRUE(client.sendText("action 1"));
    ASSERT_TRUE(waitUntil([&] { return transport.controlState().muted; }));
    std::optional<std::string> state;
    do {
        state = client.readText(false);
    } while (state && state->find("\"muted\":true") == std::string::npos);
    ASSERT_TRUE(state);
}

TEST_F(WebServerTest, NativePhoneIsBusyWhileABrowserStreams) {
    WebTestClient client(port);
    pairedKey(client);
    phonesim::PhoneClient phone;
    ASSERT_TRUE(phone.connect({kLoopback, transport.boundControlPort()}));
    ASSERT_TRUE(phone.sendHello("123e4567-e89b-42d3-a456-426614174000", "Native"));
    phonesim::ReceivedFrame reply;
    ASSERT_EQ(phone.read(reply, 3000), phonesim::ReadStatus::Frame);
    EXPECT_EQ(reply.text(),
              net::helloReplyText(static_cast<std::uint8_t>(net::HelloResult::RefusedSessionBusy),
                                  transport.boundAudioPort()));
}

TEST_F(WebServerTest, ForgettingABrowserEndsItsSessionAndItsKey) {
    WebTestClient client(port);
    const std::string key = pairedKey(client);
    std::vector<net::KnownBrowserPhone> known = server->knownBrowsers();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].label, "Test phone");
    EXPECT_TRUE(known[0].connected);

    ASSERT_TRUE(server->forgetBrowser(known[0].id));
    ASSERT_TRUE(waitUntil([&] { return !transport.browserSessionActive(); }));
    EXPECT_TRUE(server->knownBrowsers().empty());
    EXPECT_EQ(testing::readFile(temp.path() / "trust" / "browsers").find(known[0].id),
              std::string::npos);
    EXPECT_FALSE(server->forgetBrowser(known[0].id));

    // Its key no longer opens a session: it must scan a code again.
    WebTestClient again(port);
    ASSERT_TRUE(again.openSocket());
    ASSERT_TRUE(again.sendText("key " + key + " Test phone"));
    EXPECT_EQ(again.readText(), "refused");
}

// The trust folder replaced by a plain file: no store file can be written into it.
void breakTrustFolder(const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "not a folder";
}

// A change the store file cannot take is not made: what the studio lists is what the
// next start reads back.
TEST_F(WebServerTest, ChangesTheStoreCannotKeepAreNotMade) {
    WebTestClient client(port);
    pairedKey(client);
    const std::vector<net::KnownBrowserPhone> known = server->knownBrowsers();
    ASSERT_EQ(known.size(), 1u);
    breakTrustFolder(temp.path() / "trust");

    EXPECT_FALSE(server->forgetBrowser(known[0].id));
    ASSERT_EQ(server->knownBrowsers().size(), 1u);
    EXPECT_EQ(server->knownBrowsers()[0].id, known[0].id);
    // Still trusted, its session goes on: a button press comes through.
    ASSERT_TRUE(client.sendText("action 1"));
    ASSERT_TRUE(waitUntil([&] { return transport.controlState().muted; }));
    EXPECT_TRUE(transport.browserSessionActive());
}

TEST(BrowserPairingStore, AFullListKeepsItsOldestWhenTheNewcomerCannotBeStored) {
    testing::TempDir temp;
    BrowserPairing pairing(temp.path() / "trust" / "browsers");
    const auto now = BrowserPairing::Clock::now();
    BrowserPairing::Clock::duration remaining{};
    std::string key;
    for (std::size_t i = 0; i < BrowserPairing::kMaxBrowsers; ++i) {
        ASSERT_EQ(pairing.admitToken(pairing.currentToken(now, remaining), "b", now, key),
                  BrowserAdmission::Admitted);
    }
    const std::vector<KnownBrowser> before = pairing.knownBrowsers();
    breakTrustFolder(temp.path() / "trust");
    EXPECT_EQ(pairing.admitToken(pairing.currentToken(now, remaining), "late", now, key),
              BrowserAdmission::StoreFailed);
    const std::vector<KnownBrowser> after = pairing.knownBrowsers();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].keyHash, before[i].keyHash);
    }
}

// A browser that scans a code while another streams is told busy; the key made for it
// is never handed over, so no browser is kept for it.
TEST_F(WebServerTest, ABrowserPairingWhileTheSlotIsTakenIsNotKept) {
    WebTestClient first(port);
    pairedKey(first);
    WebTestClient second(port);
    ASSERT_TRUE(second.openSocket());
    ASSERT_TRUE(second.sendText("token " + token() + " Second phone"));
    EXPECT_EQ(second.readText(), "busy");
    const std::vector<net::KnownBrowserPhone> known = server->knownBrowsers();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].label, "Test phone");
    EXPECT_EQ(testing::readFile(temp.path() / "trust" / "browsers").find("Second phone"),
              std::string::npos);
}

// Switching the server off and on, and moving it and moving it back, bind the same
// port again at once, although the server closing a browser's connection leaves it
// waiting out its time on that port.
TEST_F(WebServerTest, RestartsOnTheSamePortAtOnce) {
    WebTestClient client(port);
    pairedKey(client);

    ASSERT_TRUE(server->apply(false, port));
    EXPECT_FALSE(server->running());
    ASSERT_TRUE(server->apply(true, port)) << testing::readFile(logger.path());
    EXPECT_EQ(server->boundPort(), port);
    ASSERT_TRUE(pairedKey(client).size() > 0);

    // Another port and back.
    ASSERT_TRUE(server->apply(true, 0));
    ASSERT_NE(server->boundPort(), port);
    ASSERT_TRUE(server->apply(true, port)) << testing::readFile(logger.path());
    EXPECT_EQ(server->boundPort(), port);
    EXPECT_TRUE(client.get("/"));

    // Two servers never share the port.
    HostCertificate certificate;
    ASSERT_NE(loadOrCreateHostCertificate(temp.path() / "web", "testhost", {kLoopback}, false,
                                          certificate),
              CertificateLoad::Failed);
    WebServer rival(transport, pairing, certificate, logger);
    EXPECT_EQ(rival.start(kLoopback, port), WebStart::BindFailed);
}

TEST_F(WebServerTest, RenewedCertificateHasANewFingerprintAndServesAtOnce) {
    const std::string before = server->fingerprint();
    EXPECT_FALSE(server->renewCertificate());  // no way to make one yet
    EXPECT_EQ(server->fingerprint(), before);

    server->setCertificateMaker([this](HostCertificate& made) {
        return loadOrCreateHostCertificate(temp.path() / "web", "testhost", {kLoopback}, true,
                                           made) == CertificateLoad::Created;
    });
    WebTestClient client(port);
    pairedKey(client);
    ASSERT_TRUE(server->renewCertificate());
    EXPECT_NE(server->fingerprint(), before);
    EXPECT_EQ(server->boundPort(), port);
    // The browser on the old certificate was dropped; the page comes over the new one.
    ASSERT_TRUE(waitUntil([&] { return !transport.browserSessionActive(); }));
    EXPECT_TRUE(client.get("/"));
}

class WebServerLimitTest : public WebServerTest {
    WebServerLimits limits() const override {
        WebServerLimits l;
        l.maxConnections = 3;
        l.stepTimeoutMs = 300;
        return l;
    }
};

TEST_F(WebServerLimitTest, SlowClientsAreBoundedAndTimedOut) {
    WebTestClient client(port);
    pairedKey(client);
    // Connections that never speak fill the rest of the room, and are dropped in time.
    WebTestClient idle(port);
    for (int i = 0; i < 3; ++i) {
        idle.holdIdleConnection();
    }
    ASSERT_TRUE(waitUntil([&] { return server->counters().connectionsRefused >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return idle.get("/").has_value(); }));
    // The admitted stream went on all along.
    ASSERT_TRUE(client.sendBinary(audioFrame(0, 0, 7)));
    ASSERT_TRUE(waitUntil([&] { return server->counters().framesAccepted == 1; }));
}

}  // namespace
}  // namespace vellantro::web
