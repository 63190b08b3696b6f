// The Known phones list against a real trust file: names shown as text, last-seen lines,
// Allow / Block / Forget round trips, the notice for a trust file kept aside, the page
// drawn with phones in both languages, and a Turkish label in the pairing question of
// both catalogs.
#include "ui/known_phones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "net/pairing_authority.h"
#include "net/studio_pairing_prompt.h"
#include "platform/utf8.h"
#include "ui/pages_gui_fixture.h"
#include "ui/pairing_modal.h"

namespace vellantro::ui {
namespace {

using testing::readFile;

// An identity is 36 characters of text, the form the trust file stores and the Hello message
// carries.
constexpr std::string_view kPhone = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
constexpr std::string_view kOther = "7a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
// "Ayşe'nin telefonu" in UTF-8, split so the hex escape ends where it should.
const std::string kTurkishLabel =
    "Ay\xC5\x9F"
    "e'nin telefonu";

class KnownPhonesTest : public testing::PagesGuiTest {
  protected:
    std::filesystem::path trustPath() const { return rig.dir.path() / "trust" / "devices.txt"; }
};

// Follows two phones through each list command, checking the file as well as the studio's message.
// The order matters: each command works on what the one before it left behind.
TEST_F(KnownPhonesTest, AllowBlockAndForgetGoThroughTheTrustFile) {
    net::TrustStore store(trustPath());
    ASSERT_TRUE(store.set(kPhone, net::TrustStatus::Blocked));
    ASSERT_TRUE(store.set(kOther, net::TrustStatus::Allowed));
    store.noteSeen(kPhone, kTurkishLabel, 1'700'000'000);
    studio->setTrustStore(&store);
    EXPECT_TRUE(studio->commandMessage.empty());

    // A copy taken before the commands below, so later changes to the store do not alter these
    // entries.
    const std::vector<net::KnownPhone> phones = store.knownPhones();
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(knownPhoneName(phones[0]), kTurkishLabel);
    EXPECT_EQ(knownPhoneName(phones[1]), "7a1b2c3d");  // no label: its identity's start
    // A time of 0 stands for a phone that was never seen, not for the year 1970.
    EXPECT_EQ(lastSeenText(studio->catalog, 0), studio->text(core::MessageKey::pairing_never_seen));
    const std::string seen = lastSeenText(studio->catalog, 1'700'000'000);
    // 1'700'000'000 is 2023-11-14 22:13 UTC, which is already the 15th in zones further east.
    // Stopping the prefix after "2023-11-1" accepts both days, so the test passes in any time
    // zone.
    EXPECT_TRUE(seen.starts_with("last seen 2023-11-1")) << seen;

    ASSERT_TRUE(setPhoneTrust(*studio, kPhone, net::TrustStatus::Allowed));
    // A second store reads the path afresh, which proves the change reached the disk and not just
    // the memory of the first store.
    EXPECT_EQ(net::TrustStore(trustPath()).lookup(kPhone), net::TrustStatus::Allowed);
    ASSERT_TRUE(setPhoneTrust(*studio, kOther, net::TrustStatus::Blocked));
    ASSERT_TRUE(forgetPhone(*studio, kPhone));
    // Forgetting removes the phone's line altogether instead of marking it, so only the header and
    // the other phone's block line are left.
    EXPECT_EQ(readFile(trustPath()), "VELLANTRO_TRUST_V1\nblock " + std::string(kOther) + "\n");
    EXPECT_TRUE(studio->commandMessage.empty());
    EXPECT_FALSE(forgetPhone(*studio, kPhone));  // already gone
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
}

TEST_F(KnownPhonesTest, ConnectionPageDrawsThePhonesInBothLanguages) {
    net::TrustStore store(trustPath());
    ASSERT_TRUE(store.set(kPhone, net::TrustStatus::Blocked));
    store.noteSeen(kPhone, kTurkishLabel, 1'700'000'000);
    studio->setTrustStore(&store);
    drawEveryPage();
    EXPECT_EQ(store.knownPhones().size(), 1u) << "drawing alone changes nothing";
}

// The second line has a valid verb but no identity, which makes the file unreadable. The store
// keeps it aside while being constructed, and setTrustStore() then tells the user where it went
// and logs a warning.
TEST_F(KnownPhonesTest, UnreadableTrustFileIsSaidOnceWithWhereItWasKept) {
    std::filesystem::create_directories(trustPath().parent_path());
    std::ofstream(trustPath(), std::ios::binary) << "VELLANTRO_TRUST_V1\nallow me\n";
    net::TrustStore store(trustPath());
    studio->setTrustStore(&store);
    const std::string aside = platform::pathToUtf8(store.setAsidePath());
    EXPECT_NE(studio->commandMessage.find(aside), std::string::npos) << studio->commandMessage;
    EXPECT_NE(readFile(rig.logger.path()).find("[WARNING] The list of known phones"),
              std::string::npos);
}

// The question as each catalog asks it, with a Turkish label shown as text.
class TurkishLabelQuestion : public ::testing::TestWithParam<const char*> {};

// Sends a Hello with a non-ASCII label through the real authority and prompt, then draws the
// question and answers it. The label must arrive as its own UTF-8 bytes, never as escapes.
TEST_P(TurkishLabelQuestion, IsShownAsTextInTheStudiosQuestion) {
    testing::StudioRig rig;
    const core::LocaleCatalog catalog = core::LocaleCatalog::load(rig.locales, GetParam());
    net::StudioPairingPrompt prompt(catalog.text(core::MessageKey::pairing_dialog_title),
                                    catalog.text(core::MessageKey::pairing_dialog_question));
    net::TrustStore store(rig.dir.path() / "devices.txt");
    struct NoAudit final : net::PairingAudit {
        void record(net::AuditKind, std::string_view) override {}
    } audit;
    net::PairingAuthority authority(store, prompt, audit);
    net::Hello hello;
    std::copy(kPhone.begin(), kPhone.end(), hello.identity.begin());
    // The length counts bytes, not letters: this label has 17 characters but takes 18 bytes,
    // because one letter needs two.
    hello.labelLength = static_cast<std::uint8_t>(kTurkishLabel.size());
    std::copy(kTurkishLabel.begin(), kTurkishLabel.end(), hello.label.begin());
    hello.mode = 1;
    // decide() does not wait for the user; it reports Asking, and the question may only show up in
    // the prompt a little later.
    ASSERT_EQ(authority.decide(hello).kind(), net::PairingCode::Asking);
    std::optional<net::StudioPairingPrompt::Question> question;
    // Polls once a millisecond, up to 5000 times, so a slow machine gets about five seconds before
    // the test fails. The assignment inside the condition keeps the question that ended the loop.
    for (int i = 0; i < 5000 && !(question = prompt.openQuestion()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(question.has_value());
    EXPECT_TRUE(question->text.ends_with(": " + kTurkishLabel)) << question->text;
    // Looks for a literal backslash followed by x, the trace an escaped byte would leave in the
    // text.
    EXPECT_EQ(question->text.find("\\x"), std::string::npos) << question->text;

    testing::HeadlessGui gui;
    const std::string notNow = catalog.text(core::MessageKey::pairing_not_now);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(gui.frame([&] { drawPairingModal(prompt, {"Yes", notNow, "No"}); }));
    }
    EXPECT_TRUE(prompt.answer(question->id, net::PairingAnswer::NotNow));
    authority.cancelQuestions();
    // Not now is no decision: nothing is stored, so the phone is neither allowed nor blocked.
    EXPECT_EQ(store.lookup(kPhone), net::TrustStatus::Unknown);
}

INSTANTIATE_TEST_SUITE_P(Catalogs, TurkishLabelQuestion, ::testing::Values("en", "tr"));

}  // namespace
}  // namespace vellantro::ui
