// The connection page with the real browser phone server behind it: the page draws with
// the code, a paired browser and the certificate in both languages, the header names a
// browser session as such, a browser forgotten from the Known phones list is dropped and
// must scan again, Renew certificate changes the fingerprint, and in the real window a
// code that expires is replaced on screen without any input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../frame_loop_steps.h"
#include "support/leak_check_pause.h"
#include "support/wait_until.h"
#include "ui/connection_commands.h"
#include "ui/known_phones.h"
#include "ui/pages_gui_fixture.h"
#include "ui/studio_frame_loop.h"
#include "ui/studio_window.h"
#include "web/web_server.h"
#include "web/web_test_client.h"

namespace vellantro::ui {
namespace {

using namespace std::chrono_literals;
using vellantro::testing::waitUntil;

constexpr std::uint32_t kLoopback = 0x7F000001;

class BrowserPhoneSectionTest : public testing::PagesGuiTest {
  protected:
    void SetUp() override {
        PagesGuiTest::SetUp();
        ASSERT_NE(web::loadOrCreateHostCertificate(certificateFolder(), "testhost", {kLoopback},
                                                   false, certificate),
                  web::CertificateLoad::Failed);
        server = std::make_unique<web::WebServer>(rig.transport, pairing, certificate, rig.logger);
        ASSERT_EQ(server->start(kLoopback, 0), web::WebStart::Started);
        studio->setBrowserPhone(server.get());
        studio->page = kPageConnection;
    }
    void TearDown() override {
        studio->setBrowserPhone(nullptr);
        server->stop();
    }
    std::filesystem::path certificateFolder() const { return rig.dir.path() / "web"; }

    // Pairs a browser with the code the studio shows and keeps its socket open.
    void pairBrowser(vellantro::testing::WebTestClient& client) {
        const std::string link = server->pairingCode().link;
        ASSERT_TRUE(client.openSocket());
        ASSERT_TRUE(client.sendText("token " + link.substr(link.find("#t=") + 3) + " Pixel"));
        const std::optional<std::string> reply = client.readText();
        ASSERT_TRUE(reply && reply->starts_with("key ")) << reply.value_or("(none)");
        key = reply->substr(4);
    }

    web::HostCertificate certificate;
    web::BrowserPairing pairing{rig.dir.path() / "trust" / "browsers"};
    std::unique_ptr<web::WebServer> server;
    std::string key;
};

TEST_F(BrowserPhoneSectionTest, ABrowserIsListedNamedInTheHeaderAndForgotten) {
    EXPECT_EQ(phoneConnectionKey(rig.transport), core::MessageKey::ui_disconnected);
    vellantro::testing::WebTestClient client(server->boundPort());
    pairBrowser(client);
    EXPECT_EQ(phoneConnectionKey(rig.transport), core::MessageKey::ui_connected_browser);
    const std::vector<net::KnownBrowserPhone> known = server->knownBrowsers();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].label, "Pixel");
    EXPECT_TRUE(known[0].connected);
    testing::inEveryLanguageAndTheme(*studio, [&] { EXPECT_TRUE(frame()); });

    ASSERT_TRUE(forgetBrowser(*studio, known[0].id));
    EXPECT_TRUE(studio->commandMessage.empty());
    ASSERT_TRUE(waitUntil([&] { return !rig.transport.browserSessionActive(); }));
    EXPECT_EQ(phoneConnectionKey(rig.transport), core::MessageKey::ui_disconnected);
    EXPECT_TRUE(server->knownBrowsers().empty());
    vellantro::testing::WebTestClient again(server->boundPort());
    ASSERT_TRUE(again.openSocket());
    ASSERT_TRUE(again.sendText("key " + key + " Pixel"));
    EXPECT_EQ(again.readText(), "refused");

    EXPECT_FALSE(forgetBrowser(*studio, known[0].id));
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    EXPECT_TRUE(frame());
}

TEST_F(BrowserPhoneSectionTest, RenewCertificateShowsANewFingerprint) {
    const std::string before = server->fingerprint();
    EXPECT_FALSE(renewBrowserCertificate(*studio));  // no way to make one: said so
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));

    server->setCertificateMaker([this](web::HostCertificate& made) {
        return web::loadOrCreateHostCertificate(certificateFolder(), "testhost", {kLoopback}, true,
                                                made) != web::CertificateLoad::Failed;
    });
    ASSERT_TRUE(renewBrowserCertificate(*studio));
    EXPECT_TRUE(studio->commandMessage.empty());
    EXPECT_NE(server->fingerprint(), before);
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(frame());
}

// The idle studio still looks a few times a second, and the code it shows is made anew
// when the last one expired: the new one is on screen within a look, not at the next
// click.
TEST(BrowserPhoneCodeOnScreen, AnExpiredCodeIsReplacedWithoutInput) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    constexpr auto kLifetime = std::chrono::seconds(6);
    testing::StudioRig rig;
    rig.bindFirstCable();
    web::HostCertificate certificate;
    ASSERT_NE(web::loadOrCreateHostCertificate(rig.dir.path() / "web", "testhost", {kLoopback},
                                               false, certificate),
              web::CertificateLoad::Failed);
    web::BrowserPairing pairing(rig.dir.path() / "trust" / "browsers", kLifetime);
    web::WebServer server(rig.transport, pairing, certificate, rig.logger);
    ASSERT_EQ(server.start(kLoopback, 0), web::WebStart::Started);
    vellantro::testing::LeakCheckPause glDriverAllocations;
    StudioWindow window;
    ASSERT_TRUE(window.create("Vellantro", true));
    auto studio = rig.makeStudio();
    studio->firstRunPending = false;
    studio->page = kPageConnection;
    studio->setBrowserPhone(&server);
    StudioFrameLoop loop(window, *studio);
    ASSERT_TRUE(loop.turn());
    const auto shownAt = testing::Clock::now();  // the first frame made the code
    testing::settle(loop, std::chrono::milliseconds(1000));

    const std::uint64_t presented = loop.framesPresented();
    const auto expired = shownAt + kLifetime;
    while (testing::Clock::now() < expired + std::chrono::seconds(1)) {
        ASSERT_TRUE(loop.turn());
    }
    EXPECT_GT(loop.framesPresented(), presented) << "the new code was not drawn";
    // The studio made the current code soon after the old one expired (a code made by
    // this call would have its whole lifetime left).
    web::BrowserPairing::Clock::duration remaining{};
    pairing.currentToken(web::BrowserPairing::Clock::now(), remaining);
    EXPECT_LT(remaining, kLifetime - std::chrono::milliseconds(500));
    studio->setBrowserPhone(nullptr);
    server.stop();
}

}  // namespace
}  // namespace vellantro::ui
