// Trust file grammar and saving, pairing decisions and their records, label escaping
// and the log audit. The real prompts need a person at the screen, so decisions are
// driven by a scripted prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/logger.h"
#include "net/file_pairing_audit_log.h"
#include "net/pairing_authority.h"
#include "net/pairing_text.h"
#include "net/studio_pairing_prompt.h"
#include "net/trust_store.h"
#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace vellantro::net {
namespace {

namespace fs = std::filesystem;

// Follows trust from the bytes of the trust file, through the store that loads and saves it, up to
// the decision a phone receives. The helpers write and read raw files, so results on disk can be
// compared exactly, and build Hello messages with numbered identities that satisfy the identity
// rule. For an unknown phone decide only starts a question, which is answered on another thread;
// the tests then poll answerFor until the decision arrives. Several tests break the path on disk,
// before or after the store is opened, to see which step notices it.
std::string identityNumber(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

// Binary mode writes line endings as given. The stream is a temporary that closes at the end of
// its statement, so the bytes are written out before the caller opens the file.
void writeBytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, the same as an empty one, so a test that depends on
// existence must ask fs::exists.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same identity in both cases. Tests store under one spelling and look up under the other to
// show that the store folds case.
const std::string kA = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";
const std::string kAUpper = "3F2B8C1E-9D4A-4C6B-8E2F-1A2B3C4D5E6F";

TEST(TrustFile, GrammarTable) {
    const std::string h = "VELLANTRO_TRUST_V1";
    std::string entries256 = h + "\n";
    for (unsigned i = 0; i < 256; ++i) {
        entries256 += "block " + identityNumber(i) + "\n";
    }
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
        std::size_t count;
    };
    // A CR is accepted only directly before an LF. A missing final LF is fine, but an empty line
    // is an error even at the end. 256 entries are the limit, and one more valid line makes the
    // whole file invalid. The identity row replaces the version digit at index 14, a 4, with a 3.
    const Row rows[] = {
        {"header only", h + "\n", true, 0},
        {"header without LF", h, true, 0},
        {"entry without final LF", h + "\nallow " + kA, true, 1},
        {"upper-case identity", h + "\nblock " + kAUpper + "\n", true, 1},
        {"256 entries", entries256, true, 256},
        {"257 entries", entries256 + "allow " + kA + "\n", false, 0},
        {"empty file", "", false, 0},
        {"header CR LF (an editor saved it)", h + "\r\n", true, 0},
        {"entry CR LF", h + "\r\nallow " + kA + "\r\n", true, 1},
        {"CR alone", h + "\rallow " + kA + "\n", false, 0},
        {"blank CR LF line at end", h + "\r\nallow " + kA + "\r\n\r\n", false, 0},
        {"byte-order mark", "\xEF\xBB\xBF" + h + "\n", false, 0},
        {"capital Allow", h + "\nAllow " + kA + "\n", false, 0},
        {"two spaces", h + "\nallow  " + kA + "\n", false, 0},
        {"blank line at end", h + "\nallow " + kA + "\n\n", false, 0},
        {"blank line between", h + "\n\nallow " + kA + "\n", false, 0},
        {"duplicate across case", h + "\nallow " + kA + "\nblock " + kAUpper + "\n", false, 0},
        {"identity rule", h + "\nallow " + kA.substr(0, 14) + "3" + kA.substr(15) + "\n", false, 0},
        {"other header", "VELLANTRO_TRUST_V2\n", false, 0},
    };
    for (const Row& row : rows) {
        // The stale entry shows that parsing replaces the vector's content: it is gone after
        // success and also after failure, which leaves the vector empty.
        std::vector<TrustEntry> entries{{"stale", TrustStatus::Allowed}};
        EXPECT_EQ(parseTrustFile(row.bytes, entries), row.valid) << row.name;

        EXPECT_EQ(entries.size(), row.count) << row.name;
    }
    std::vector<TrustEntry> entries;
    // Parsing folds the identity to lower case, and serializing writes it that way with a final
    // LF, though the input had neither.
    ASSERT_TRUE(parseTrustFile(h + "\nblock " + kAUpper, entries));
    EXPECT_EQ(entries[0].identity, kA);
    EXPECT_EQ(entries[0].status, TrustStatus::Blocked);
    EXPECT_EQ(serializeTrustFile(entries), h + "\nblock " + kA + "\n");
}

TEST(TrustStore, LoadsLooksUpAndSavesAtomically) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "trust" / "devices.txt";
    TrustStore missing(path);
    EXPECT_EQ(missing.state(), TrustState::Usable);
    EXPECT_EQ(missing.lookup(kA), TrustStatus::Unknown);
    EXPECT_EQ(missing.lookup("not an identity"), TrustStatus::Unavailable);
    EXPECT_FALSE(missing.set("not an identity", TrustStatus::Allowed));
    // Unknown stands for the absence of an entry and can't be stored as a status; forget is the
    // way to remove one.
    EXPECT_FALSE(missing.set(kA, TrustStatus::Unknown));
    ASSERT_TRUE(missing.set(kAUpper, TrustStatus::Allowed));
    ASSERT_TRUE(missing.set(identityNumber(1), TrustStatus::Blocked));
    ASSERT_TRUE(missing.set(kA, TrustStatus::Blocked));  // updated in place
    EXPECT_EQ(readBytes(path),
              "VELLANTRO_TRUST_V1\nblock " + kA + "\nblock " + identityNumber(1) + "\n");
    EXPECT_FALSE(fs::exists(platform::temporaryPathFor(path)));

    TrustStore reloaded(path);
    EXPECT_EQ(reloaded.lookup(kAUpper), TrustStatus::Blocked);
    EXPECT_EQ(reloaded.entries().size(), 2u);
}

TEST(TrustStore, FullStoreRefusesNewPhonesButUpdatesKnownOnes) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "devices.txt";
    std::string bytes = "VELLANTRO_TRUST_V1\n";
    for (unsigned i = 0; i < 256; ++i) {
        bytes += "allow " + identityNumber(i) + "\n";
    }
    writeBytes(path, bytes);
    TrustStore store(path);
    ASSERT_EQ(store.state(), TrustState::Usable);
    // Being full refuses the new phone but leaves the store usable, unlike a failed save. The
    // update of phone 7 below needs no new entry and goes through.
    EXPECT_FALSE(store.set(kA, TrustStatus::Allowed));
    EXPECT_EQ(store.lookup(kA), TrustStatus::Unknown);
    EXPECT_TRUE(store.set(identityNumber(7), TrustStatus::Blocked));
    EXPECT_EQ(store.state(), TrustState::Usable);
}

TEST(TrustStore, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "devices.txt";
    const std::string corrupt = "VELLANTRO_TRUST_V1\nallow  " + kA + "\n";
    writeBytes(path, corrupt);
    TrustStore store(path);
    EXPECT_EQ(store.state(), TrustState::Usable);
    EXPECT_EQ(store.lookup(kA), TrustStatus::Unknown);
    const fs::path aside = store.setAsidePath();
    EXPECT_EQ(aside.filename(), "devices.txt.unreadable-1");
    EXPECT_EQ(readBytes(aside), corrupt);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(store.set(identityNumber(2), TrustStatus::Allowed));
    EXPECT_EQ(readBytes(path), "VELLANTRO_TRUST_V1\nallow " + identityNumber(2) + "\n");

    // A second bad file never replaces the first one kept aside.
    writeBytes(path, "garbage");
    // Suffix 1 is taken, so the second file gets suffix 2. Setting it aside also clears the path,
    // which is why a third store finds nothing to move.
    TrustStore again(path);
    EXPECT_EQ(again.setAsidePath().filename(), "devices.txt.unreadable-2");
    EXPECT_EQ(readBytes(aside), corrupt);
    EXPECT_TRUE(TrustStore(path).setAsidePath().empty());  // nothing there now
}

TEST(TrustStore, TrustFileThatIsNotARegularFileIsNeverOpened) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "devices.txt";
    // A folder stands in for anything that is not a regular file. It is left in place, and lookups
    // answer Unavailable, so a known phone does not pass for a new one.
    fs::create_directories(path);
    TrustStore store(path);
    EXPECT_EQ(store.state(), TrustState::Unavailable);
    EXPECT_EQ(store.lookup(kA), TrustStatus::Unavailable);
    EXPECT_TRUE(store.setAsidePath().empty());
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(TrustStore, KnownPhonesKeepLabelAndLastSeenAndCanBeUnblockedAndForgotten) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "trust" / "devices.txt";
    {
        // The inner scope destroys this store, so the checks after it read what was written and
        // not what was in memory.
        TrustStore store(path);
        ASSERT_TRUE(store.set(kA, TrustStatus::Blocked));
        ASSERT_TRUE(store.set(identityNumber(1), TrustStatus::Allowed));
        const std::uint64_t before = store.revision();
        // The label literal is split because a hex escape takes in all hex digits that follow, and
        // the e after \x9F is one. The identity is given in upper case and still finds its entry.
        store.noteSeen(kAUpper,
                       "Ay\xC5\x9F"
                       "e'nin telefonu",
                       1'700'000'000);
        store.noteSeen(identityNumber(9), "not known", 1'700'000'000);  // ignored
        EXPECT_GT(store.revision(), before);
    }
    TrustStore store(path);
    std::vector<KnownPhone> phones = store.knownPhones();
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones[0].identity, kA);
    EXPECT_EQ(phones[0].status, TrustStatus::Blocked);
    EXPECT_EQ(phones[0].label,
              "Ay\xC5\x9F"
              "e'nin telefonu");
    EXPECT_EQ(phones[0].lastSeenUnixSeconds, 1'700'000'000);
    EXPECT_EQ(phones[1].lastSeenUnixSeconds, 0);

    // Unblock, then forget: each through the real file.
    ASSERT_TRUE(store.set(kA, TrustStatus::Allowed));
    EXPECT_EQ(TrustStore(path).lookup(kA), TrustStatus::Allowed);
    ASSERT_TRUE(store.forget(kAUpper));
    EXPECT_FALSE(store.forget(kA));
    EXPECT_EQ(readBytes(path), "VELLANTRO_TRUST_V1\nallow " + identityNumber(1) + "\n");
    TrustStore reloaded(path);
    EXPECT_EQ(reloaded.lookup(kA), TrustStatus::Unknown);
    ASSERT_EQ(reloaded.knownPhones().size(), 1u);
    // 6e is the hex code of the letter n, which the forgotten label contains. The remaining
    // identity, 00000001-0000-4000-8000-000000000001, has no such pair of characters, so it can't
    // cause a match.
    EXPECT_EQ(readBytes(reloaded.detailsPath()).find("6e"), std::string::npos)
        << "the forgotten phone's label stays on disk";
}

TEST(TrustStore, FailedSaveKeepsEntriesAndMakesStoreUnavailable) {
    testing::TempDir dir;
    // A regular file takes the place of the parent folder. The store finds no trust file there and
    // opens as usable; the trouble shows only when a save has to create the folder.
    writeBytes(dir.path() / "blocker", "a file where the folder should be");
    const fs::path path = dir.path() / "blocker" / "devices.txt";
    TrustStore store(path);
    ASSERT_EQ(store.state(), TrustState::Usable);
    // The folder cannot be made: a failed save, not an exception on the network thread.
    EXPECT_FALSE(store.set(kA, TrustStatus::Allowed));
    EXPECT_EQ(store.state(), TrustState::Unavailable);
    // An entry that could not be saved is not kept in memory either, so the list does not show a
    // trust that would vanish on restart.
    EXPECT_TRUE(store.entries().empty());

    const fs::path good = dir.path() / "ok" / "devices.txt";
    TrustStore saving(good);
    ASSERT_TRUE(saving.set(kA, TrustStatus::Allowed));
    const std::string before = readBytes(good);
    fs::remove(good);
    fs::create_directory(good);  // the target is now a folder: the move must fail
    EXPECT_FALSE(saving.set(identityNumber(3), TrustStatus::Allowed));
    EXPECT_EQ(saving.state(), TrustState::Unavailable);
    // The entry saved earlier is kept and the new one dropped, yet lookup answers Unavailable even
    // for the phone that is still listed.
    ASSERT_EQ(saving.entries().size(), 1u);
    EXPECT_EQ(saving.entries()[0].identity, kA);
    EXPECT_EQ(saving.lookup(kA), TrustStatus::Unavailable);
    EXPECT_FALSE(fs::exists(platform::temporaryPathFor(good)));
}

TEST(PairingText, EscapesLabelsAndBuildsQuestion) {
    // Escaping for the log keeps a record on one line of plain ASCII: quotes and backslashes get a
    // backslash, and each byte outside printable ASCII becomes a short escape or \x with two
    // upper-case digits.
    EXPECT_EQ(escapePairingLabel("a\"b\\"), "a\\\"b\\\\");
    EXPECT_EQ(escapePairingLabel("\xC3\xA9"), "\\xC3\\xA9");
    EXPECT_EQ(escapePairingLabel("\t\n\r\x01\x7F ~"), "\\t\\n\\r\\x01\\x7F ~");
    // The largest growth: 48 label bytes at four characters each give 192.
    EXPECT_EQ(escapePairingLabel(std::string(48, '\xFF')).size(), 192u);
    // Only the first placeholder is replaced. A text without one gets the label appended, so the
    // question still names the phone.
    EXPECT_EQ(
        insertPairingLabel(std::string("Allow {label} to connect? {label}"), std::string("Pixel")),
        "Allow Pixel to connect? {label}");
    EXPECT_EQ(insertPairingLabel(std::string("Allow this phone? "), std::string("Pixel")),
              "Allow this phone? Pixel");
    EXPECT_EQ(insertPairingLabel(std::u16string(u"{label}?"), std::u16string(u"P")), u"P?");
}

// Answers from a script (Not now when it runs out) and remembers the labels it was
// shown. It runs on the authority's question thread; the test reads `shown` only after
// the decision came back, which orders the two.
class ScriptedPrompt final : public PairingPrompt {
  public:
    PairingAnswer ask(std::string_view label) override {
        shown.emplace_back(label);
        if (answers.empty()) {
            return PairingAnswer::NotNow;
        }
        const PairingAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void cancel() override {}
    void resume() override {}
    std::deque<PairingAnswer> answers;
    std::vector<std::string> shown;
};

// decide, and for an unknown phone the answer of its question once it has ended.
PairingDecision decideAndWait(PairingAuthority& authority, const Hello& phone) {
    const PairingDecision first = authority.decide(phone);
    if (first.kind() != PairingCode::Asking) {
        return first;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // answerFor hands a decision out once and this call takes it, so a test using this helper
        // can't fetch the same answer again.
        if (const auto answer = authority.answerFor(phone.identityText())) {
            return *answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the question never ended";
    return first;
}

// Builds each record with the file log's own text function, so tests compare the exact wording
// without needing a logger. Records for an answered question are read only after its decision came
// back.
class RecordingAudit final : public PairingAudit {
  public:
    void record(AuditKind kind, std::string_view label) override {
        records.push_back(FilePairingAuditLog::recordText(kind, label));
    }
    std::vector<std::string> records;
};

// Fills the struct directly instead of parsing a payload. Nothing is checked or cut here, so
// identity and label must fit the arrays they are copied into.
Hello hello(const std::string& identity, std::string_view label) {
    Hello h;
    std::copy(identity.begin(), identity.end(), h.identity.begin());
    h.labelLength = static_cast<std::uint8_t>(label.size());
    std::copy(label.begin(), label.end(), h.label.begin());
    h.mode = 1;
    return h;
}

// The authority is built from the store, prompt and audit, so it has to be declared after them. It
// is then destroyed first, while the objects its question thread works with still exist.
class PairingAuthorityTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    TrustStore store{dir.path() / "trust" / "devices.txt"};
    ScriptedPrompt prompt;
    RecordingAudit audit;
    PairingAuthority authority{store, prompt, audit};
};

TEST_F(PairingAuthorityTest, AsksOnceAndRemembersTheAnswer) {
    const Hello phone = hello(kA, "Pixel \"8\"");
    prompt.answers = {PairingAnswer::Approved};
    PairingDecision d = decideAndWait(authority, phone);
    EXPECT_TRUE(d.admits());
    EXPECT_EQ(d.prompted, 1);
    // The prompt gets the label as the phone sent it, while the audit record has it escaped.
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{"Pixel \"8\""}));
    EXPECT_EQ(audit.records,
              (std::vector<std::string>{"pairing.approved label=\"Pixel \\\"8\\\"\""}));

    d = authority.decide(hello(kAUpper, "Pixel"));  // allowed: silent, no question
    EXPECT_TRUE(d.admits());
    EXPECT_EQ(d.prompted, 0);
    EXPECT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(audit.records.size(), 1u);
}

TEST_F(PairingAuthorityTest, RefusalBlocksAndBlockedPhoneIsLoggedOnceWhileRemembered) {
    const Hello phone = hello(kA, "Tab");
    prompt.answers = {PairingAnswer::Refused};
    PairingDecision d = decideAndWait(authority, phone);
    EXPECT_EQ(d.code, static_cast<std::uint8_t>(PairingCode::RejectedByUser));
    EXPECT_FALSE(d.admits());
    EXPECT_EQ(store.lookup(kA), TrustStatus::Blocked);
    EXPECT_EQ(audit.records.back(), "pairing.rejected label=\"Tab\"");

    for (int attempt = 0; attempt < 3; ++attempt) {
        d = authority.decide(phone);
        EXPECT_EQ(d.code, static_cast<std::uint8_t>(PairingCode::Blocked));
        EXPECT_EQ(d.prompted, 0);
    }
    // Three refused attempts add a single record, so the count goes from 1 to 2.
    EXPECT_EQ(audit.records.size(), 2u);
    EXPECT_EQ(audit.records.back(), "pairing.blocked label=\"Tab\"");

    // Sixteen other blocked phones push it out of the ring: it is logged again.
    for (unsigned i = 0; i < 16; ++i) {
        ASSERT_TRUE(store.set(identityNumber(i), TrustStatus::Blocked));
        authority.decide(hello(identityNumber(i), "x"));
    }
    // Each of the sixteen is new to the ring and logged once: 2 + 16 = 18. That pushes out the
    // first phone, so its next attempt becomes record 19.
    EXPECT_EQ(audit.records.size(), 18u);
    authority.decide(phone);
    EXPECT_EQ(audit.records.size(), 19u);
    EXPECT_EQ(audit.records.back(), "pairing.blocked label=\"Tab\"");
}

TEST_F(PairingAuthorityTest, LabelSpellingTheIdentityIsDropped) {
    prompt.answers = {PairingAnswer::Approved};
    // Three characters and the 36 of the identity make 39. The label spells the identity in upper
    // case and is dropped all the same, so neither the user nor the log sees it.
    const std::string label = "id " + kAUpper.substr(0, 36);
    decideAndWait(authority, hello(kA, label.substr(0, 39)));
    EXPECT_EQ(prompt.shown, (std::vector<std::string>{""}));
    EXPECT_EQ(audit.records, (std::vector<std::string>{"pairing.approved"}));
}

TEST(PairingAuthority, UnusableStoreRejectsAndLogsEveryAttempt) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "devices.txt");  // not a file: never read
    TrustStore store(dir.path() / "devices.txt");
    ScriptedPrompt prompt;
    RecordingAudit audit;
    PairingAuthority authority(store, prompt, audit);
    const Hello phone = hello(kA, "P");
    // Unlike a blocked phone, an unavailable store is logged on each attempt, so two attempts give
    // two equal records.
    for (int i = 0; i < 2; ++i) {
        const PairingDecision d = authority.decide(phone);
        EXPECT_EQ(d.code, static_cast<std::uint8_t>(PairingCode::StoreUnavailable));
        EXPECT_FALSE(d.admits());
    }
    EXPECT_TRUE(prompt.shown.empty());
    EXPECT_EQ(audit.records,
              (std::vector<std::string>(2, "pairing.store_unavailable label=\"P\"")));
}

TEST(PairingAuthority, FailedSaveAfterApprovalDoesNotAdmit) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "devices.txt";
    // The store is opened while nothing is at the path, so it starts usable and the question is
    // asked; the folder made afterwards breaks only the save.
    TrustStore store(path);
    fs::create_directory(path);  // saving will fail
    ScriptedPrompt prompt;
    prompt.answers = {PairingAnswer::Approved};
    RecordingAudit audit;
    PairingAuthority authority(store, prompt, audit);
    const PairingDecision d = decideAndWait(authority, hello(kA, "P"));
    EXPECT_EQ(d.code, static_cast<std::uint8_t>(PairingCode::StoreUnavailable));
    EXPECT_EQ(d.prompted, 1);
    EXPECT_FALSE(d.admits());
    EXPECT_EQ(audit.records, (std::vector<std::string>{"pairing.store_unavailable label=\"P\""}));
}

TEST_F(PairingAuthorityTest, NotNowStoresNothingAndHoldsTheQuestionBack) {
    prompt.answers = {PairingAnswer::NotNow};
    const PairingDecision d = decideAndWait(authority, hello(kA, "Pixel"));
    EXPECT_FALSE(d.admits());
    EXPECT_EQ(d.prompted, 1);
    // Not now leaves the phone unknown, neither allowed nor blocked, so it can still be asked
    // about later.
    EXPECT_EQ(store.lookup(kA), TrustStatus::Unknown);
    EXPECT_EQ(audit.records, (std::vector<std::string>{"pairing.not_now label=\"Pixel\""}));
    // A phone that retries at once is not put to the user again straight away.
    EXPECT_EQ(authority.decide(hello(kA, "Pixel")).kind(), PairingCode::QuestionBusy);
    EXPECT_EQ(authority.questionsAsked(), 1u);
}

TEST(PairingAuthority, BurstOfFreshIdentitiesRaisesOneQuestion) {
    testing::TempDir dir;
    TrustStore store(dir.path() / "devices.txt");
    // This prompt keeps its question open until answer is called, which holds the authority in the
    // asking state during the whole burst.
    StudioPairingPrompt prompt("Pair", "Allow {label}?");
    RecordingAudit audit;
    PairingAuthority authority(store, prompt, audit);
    // 100000 lies outside the 0 to 999 used for the burst, so the first phone is not among the
    // others.
    const Hello first = hello(identityNumber(100000), "first");
    ASSERT_EQ(authority.decide(first).kind(), PairingCode::Asking);
    std::size_t busy = 0;
    for (unsigned i = 0; i < 1000; ++i) {
        busy +=
            authority.decide(hello(identityNumber(i), "flood")).kind() == PairingCode::QuestionBusy;
    }
    EXPECT_EQ(busy, 1000u);
    // The phone being asked about hears that it is still being asked.
    EXPECT_EQ(authority.decide(first).kind(), PairingCode::Asking);
    EXPECT_EQ(authority.questionsAsked(), 1u);
    EXPECT_FALSE(authority.answerFor(first.identityText()).has_value());

    std::optional<StudioPairingPrompt::Question> question;
    // The question is raised on another thread and may not be open yet, so the test polls, up to
    // 5000 times with a pause of 1 ms.
    for (int i = 0; i < 5000 && !(question = prompt.openQuestion()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(question.has_value());
    EXPECT_EQ(question->text, "Allow first?");
    ASSERT_TRUE(prompt.answer(question->id, PairingAnswer::Approved));
    std::optional<PairingDecision> answer;
    for (int i = 0; i < 5000 && !(answer = authority.answerFor(first.identityText())); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->admits());
    EXPECT_FALSE(authority.answerFor(first.identityText()).has_value()) << "handed out once";
    EXPECT_EQ(store.lookup(first.identityText()), TrustStatus::Allowed);
    // Questions are spaced: a new stranger right after is not asked yet.
    EXPECT_EQ(authority.decide(hello(identityNumber(5), "next")).kind(), PairingCode::QuestionBusy);
    EXPECT_EQ(authority.questionsAsked(), 1u);
}

TEST(PairingText, LabelsAreShownAsTextWithInvisibleAndInvalidPartsMadeVisible) {
    struct Row {
        const char* name;
        std::string label;
        std::string shown;
    };
    // Readable text stays as it is here, unlike in the escaping for the log. Control characters
    // and direction overrides become U+FFFD, the bytes EF BF BD, and a byte that is not valid
    // UTF-8 is spelled out, as in \xFF. Literals are split where the next letter would extend a
    // hex escape.
    const Row rows[] = {
        {"Turkish text",
         "Ay\xC5\x9F"
         "e'nin telefonu",
         "Ay\xC5\x9F"
         "e'nin telefonu"},
        {"quotes stay", "a\"b\\", "a\"b\\"},
        {"control character", "a\tb",
         "a\xEF\xBF\xBD"
         "b"},
        {"right-to-left override", "x\xE2\x80\xAEy",
         "x\xEF\xBF\xBD"
         "y"},
        {"invalid byte", "a\xFFz", "a\\xFFz"},
        {"truncated sequence", "a\xC5", "a\\xC5"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(displayPairingLabel(row.label), row.shown) << row.name;
    }
}

TEST(FilePairingAuditLog, WritesRecordsWithLevels) {
    testing::TempDir dir;
    // Set before the logger is built, so the data folder it finds is the temporary one.
    testing::ScopedDataHome home(dir.path());
    core::Logger logger;
    FilePairingAuditLog audit(logger);
    // The label arrives already escaped and is written unchanged; escaping it again would double
    // the backslash. An empty label leaves the label field out.
    audit.record(AuditKind::Approved, "a\\\"b");
    audit.record(AuditKind::Blocked, "");
    audit.record(AuditKind::StoreUnavailable, "x");
    const std::string log = readBytes(logger.path());
    EXPECT_NE(log.find("[INFO] pairing.approved label=\"a\\\"b\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARNING] pairing.blocked\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARNING] pairing.store_unavailable label=\"x\"\n"), std::string::npos);
    EXPECT_EQ(audit.failedWrites(), 0u);
}

}  // namespace
}  // namespace vellantro::net
