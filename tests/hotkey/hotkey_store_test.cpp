// The hotkeys.txt grammar and states, on real files in a temporary folder, and the
// saved bytes.
#include "hotkey/hotkey_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace vellantro::hotkey {
namespace {

namespace fs = std::filesystem;
using vellantro::testing::TempDir;

// The final LF belongs to the header, so this string alone is a complete version 1 file with no
// bindings, and the tests can append binding lines to it directly.
const std::string kHeader = "vellantro-hotkeys 1\n";

// Binary mode keeps each "\n" a single byte on Windows too. In text mode it would become CR LF,
// and the grammar refuses a CR, as the HeaderWithCr row shows. The stream closes on return, so a
// store opened next sees all the bytes.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reads without newline translation, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string, which then fails the comparison.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FileCase {
    const char* name;
    // A std::string and not a char pointer, because one row holds a NUL byte in the middle of its
    // text.
    std::string text;
    HotkeyStoreState state;
    std::size_t bindings;  // when clean
};

class HotkeyFileGrammar : public ::testing::TestWithParam<FileCase> {};

// Sends each text through both ways in, loading it from a file and handing it straight to parse,
// and expects the same verdict from both.
TEST_P(HotkeyFileGrammar, LoadsToState) {
    const FileCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir.path() / "hotkeys.txt";
    writeBytes(path, c.text);

    const HotkeyStore store(path);
    EXPECT_EQ(store.state(), c.state);
    HotkeyBindings out{};
    // One binding is put in beforehand so that the target's fate is visible. A refused copy must
    // leave the count at 1, while a clean one replaces the contents: for HeaderOnly the count goes
    // from 1 to 0, not to 1.
    ASSERT_EQ(out.assign(5, {kVkF24, 0}).code, AssignCode::Assigned);
    if (c.state == HotkeyStoreState::Clean) {
        ASSERT_TRUE(store.bindings(out));
        EXPECT_EQ(out.count(), c.bindings);
    } else {
        EXPECT_FALSE(store.bindings(out));
        EXPECT_EQ(out.count(), 1u) << "a refused copy leaves the target untouched";
    }
    // The parser alone agrees with the file load.
    HotkeyBindings parsed{};
    // The target starts empty here, so a count of 0 after a failure means no line was left behind.
    // In BadLineAfterGoodOnes two valid lines come before the bad one, and neither may show up.
    EXPECT_EQ(HotkeyStore::parse(c.text, parsed), c.state == HotkeyStoreState::Clean);
    if (c.state != HotkeyStoreState::Clean) {
        EXPECT_EQ(parsed.count(), 0u) << "nothing of a broken file is used";
    }
}

// A binding line is 16 characters and an LF: "bind", one action digit, or "pad", two digits, then
// four hex digits of key code and four of modifier bits (Ctrl 1, Alt 2, Shift 4, Win 8). Most bad
// rows break one rule and keep the rest valid. PadOneDigit, for example, carries a fifth zero at
// the end so that its length is still 16. NulByteInLine passes the length 17 because a plain
// literal would end at the NUL. The row names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Files, HotkeyFileGrammar,
    ::testing::Values(
        FileCase{"HeaderOnly", kHeader, HotkeyStoreState::Clean, 0},
        FileCase{"HeaderWithoutFinalLf", "vellantro-hotkeys 1", HotkeyStoreState::Corrupt, 0},
        FileCase{"Empty", "", HotkeyStoreState::Corrupt, 0},
        FileCase{"WrongHeaderVersion", "vellantro-hotkeys 3\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"VersionTwoHeaderOnly", "vellantro-hotkeys 2\n", HotkeyStoreState::Clean, 0},
        FileCase{"PadLineInVersionOne", kHeader + "pad 01 0070 0000\n", HotkeyStoreState::Corrupt,
                 0},
        FileCase{"PadsAndActions",
                 "vellantro-hotkeys 2\nbind 1 0070 0000\npad 01 0071 0000\npad 32 0031 0008\n",
                 HotkeyStoreState::Clean, 3},
        FileCase{"PadZero", "vellantro-hotkeys 2\npad 00 0071 0000\n", HotkeyStoreState::Corrupt,
                 0},
        FileCase{"PadThirtyThree", "vellantro-hotkeys 2\npad 33 0071 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"PadOneDigit", "vellantro-hotkeys 2\npad 7 0071 00000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"PadTwice", "vellantro-hotkeys 2\npad 05 0071 0000\npad 05 0072 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"PadChordOfAnAction", "vellantro-hotkeys 2\nbind 2 0071 0000\npad 05 0071 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"PadLetterAlone", "vellantro-hotkeys 2\npad 05 0041 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"HeaderWithCr", "vellantro-hotkeys 1\r\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"F1Alone", kHeader + "bind 1 0070 0000\n", HotkeyStoreState::Clean, 1},
        FileCase{"AAlone", kHeader + "bind 1 0041 0000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"CtrlA", kHeader + "bind 1 0041 0001\n", HotkeyStoreState::Clean, 1},
        FileCase{"CtrlAltDelete", kHeader + "bind 2 002E 0003\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"WinL", kHeader + "bind 2 004C 0008\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"CtrlDelete", kHeader + "bind 2 002E 0001\n", HotkeyStoreState::Clean, 1},
        FileCase{"CtrlKeyItself", kHeader + "bind 4 0011 0001\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"ModifierField0010", kHeader + "bind 4 0070 0010\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"LowercaseHex", kHeader + "bind 5 007a 0001\n", HotkeyStoreState::Clean, 1},
        FileCase{"BadHexDigit", kHeader + "bind 5 007G 0001\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"SignInHex", kHeader + "bind 5 -07A 0001\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"ActionSix", kHeader + "bind 6 0070 0000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"ActionZero", kHeader + "bind 0 0070 0000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"LineTooLong", kHeader + "bind 1 0070 00000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"LineTooShort", kHeader + "bind 1 0070 000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"TabForSpace", kHeader + "bind 1\t0070 0000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"WrongVerb", kHeader + "bond 1 0070 0000\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"DuplicateAction", kHeader + "bind 3 0070 0000\nbind 3 0071 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"DuplicateChord", kHeader + "bind 3 0070 0001\nbind 4 0070 0001\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"EmptyLineBetween", kHeader + "bind 3 0070 0000\n\nbind 4 0071 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"EmptyLineAtEnd", kHeader + "bind 3 0070 0000\n\n", HotkeyStoreState::Corrupt, 0},
        FileCase{"BadLineAfterGoodOnes",
                 kHeader + "bind 1 0070 0000\nbind 2 0071 0000\nbind 3 0041 0000\n",
                 HotkeyStoreState::Corrupt, 0},
        FileCase{"AllFive",
                 kHeader + "bind 1 0070 0000\nbind 2 0071 0002\nbind 3 004D 0005\n"
                           "bind 4 0087 0004\nbind 5 0020 0009\n",
                 HotkeyStoreState::Clean, 5},
        FileCase{"NoFinalLfAfterBinding", kHeader + "bind 1 0070 0000", HotkeyStoreState::Corrupt,
                 0},
        FileCase{"NulByteInLine", kHeader + std::string("bind 1 0070 000\0\n", 17),
                 HotkeyStoreState::Corrupt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotkeyStore, FileOver1024BytesIsCorruptAndUnused) {
    TempDir dir;
    const fs::path path = dir.path() / "hotkeys.txt";
    std::string text = kHeader + "bind 1 0070 0000\n";
    // The valid part is 37 bytes, 20 of header and 17 of binding. The padding adds 987 more, and
    // the last of them is turned into an LF, so the file ends properly at exactly 1024 bytes with
    // one overlong line.
    text.resize(1024, 'x');
    text.back() = '\n';
    writeBytes(path, text);
    EXPECT_EQ(HotkeyStore(path).state(), HotkeyStoreState::Corrupt);  // grammar
    // The extra byte goes in before the final LF, so the text still ends in an LF and differs from
    // the first one only in length.
    text.insert(text.size() - 1, "x");
    ASSERT_EQ(text.size(), 1025u);
    writeBytes(path, text);
    const HotkeyStore store(path);
    EXPECT_EQ(store.state(), HotkeyStoreState::Corrupt);  // size
    HotkeyBindings out{};
    EXPECT_FALSE(store.bindings(out));
}

// A file that does not exist counts as having no bindings, and its folder may be missing too. This
// differs from a file that exists but has no bytes, which the Empty row expects to be Corrupt.
TEST(HotkeyStore, MissingFileIsCleanAndEmpty) {
    TempDir dir;
    const HotkeyStore missing(dir.path() / "config" / "hotkeys.txt");
    EXPECT_EQ(missing.state(), HotkeyStoreState::Clean);
    HotkeyBindings out{};
    EXPECT_TRUE(missing.bindings(out));
    EXPECT_EQ(out.count(), 0u);
}

TEST(HotkeyStore, SaveWritesExactBytesIntoNewFolders) {
    TempDir dir;
    // Neither folder below the temporary one exists yet, so save has to create both before it can
    // write.
    const fs::path path = dir.path() / "Vellantro" / "config" / "hotkeys.txt";
    HotkeyStore store(path);
    HotkeyBindings bindings{};
    // The actions are assigned in the order 3, 1, 5, and the file must list them in that order,
    // not sorted by number.
    ASSERT_EQ(bindings.assign(3, {kVkF1, kModifierCtrl}).code, AssignCode::Assigned);
    // Ctrl 1, Alt 2 and Shift 4 add up to 7, so this chord is written as "00BA 0007", with both
    // fields padded to four digits.
    ASSERT_EQ(bindings.assign(1, {0xBA, kModifierCtrl | kModifierAlt | kModifierShift}).code,
              AssignCode::Assigned);
    ASSERT_EQ(bindings.assign(5, {0x7A, kModifierWin}).code, AssignCode::Assigned);

    ASSERT_TRUE(store.save(bindings));
    EXPECT_EQ(readBytes(path),
              "vellantro-hotkeys 1\nbind 3 0070 0001\nbind 1 00BA 0007\nbind 5 007A 0008\n");
    // Saving goes through a neighbouring file with ".tmp" added to the name, which must be gone
    // after a successful save.
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    EXPECT_EQ(store.state(), HotkeyStoreState::Clean);

    const HotkeyStore reloaded(path);
    HotkeyBindings out{};
    ASSERT_TRUE(reloaded.bindings(out));
    ASSERT_EQ(out.count(), 3u);
    // Compares by index, so the reload has to keep the order of the entries as well as their
    // contents.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.entry(i).action, bindings.entry(i).action);
        EXPECT_EQ(out.entry(i).chord, bindings.entry(i).chord);
    }
}

TEST(HotkeyStore, PadKeysRoundTripAndOnlyThenRaiseTheVersion) {
    TempDir dir;
    const fs::path path = dir.path() / "hotkeys.txt";
    HotkeyStore store(path);
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(2, {kVkF1, 0}).code, AssignCode::Assigned);
    // With no pad bound the file stays at version 1. The pad lines added further down are what
    // turn the header into version 2, since version 1 refuses them.
    ASSERT_TRUE(store.save(bindings));
    EXPECT_EQ(readBytes(path), kHeader + "bind 2 0070 0000\n") << "what older versions read";

    // Pads are counted from 0 in code and from 1 in the file: padAction(0) is saved as "pad 01"
    // and padAction(31) as "pad 32".
    ASSERT_EQ(bindings.assign(padAction(0), {kVkF1 + 1, 0}).code, AssignCode::Assigned);
    // The character '9' is 0x39, and Win 8 with Shift 4 gives 12, so the line ends in "0039 000C".
    ASSERT_EQ(bindings.assign(padAction(31), {'9', kModifierWin | kModifierShift}).code,
              AssignCode::Assigned);
    ASSERT_TRUE(store.save(bindings));
    EXPECT_EQ(readBytes(path),
              "vellantro-hotkeys 2\nbind 2 0070 0000\npad 01 0071 0000\npad 32 0039 000C\n");
    const HotkeyStore reloaded(path);
    HotkeyBindings out{};
    ASSERT_TRUE(reloaded.bindings(out));
    ASSERT_EQ(out.count(), 3u);
    HotkeyChord chord;
    ASSERT_TRUE(out.lookup(padAction(31), chord));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(chord, (HotkeyChord{'9', kModifierWin | kModifierShift}));

    // Every binding at once still fits the file's bound.
    HotkeyBindings all{};
    // Each action gets its own key, 0x31 for action 1 and so on, because a chord can be bound only
    // once. Alt is added since some of these keys are letters, which are refused without a
    // modifier. The cast is needed because 0x30 + action is an int, and braces do not allow
    // narrowing.
    for (std::uint8_t action = 1; action <= kMaxBindings; ++action) {
        ASSERT_EQ(
            all.assign(action, {static_cast<std::uint16_t>(0x30 + action), kModifierAlt}).code,
            AssignCode::Assigned);
    }
    ASSERT_TRUE(store.save(all));
    HotkeyBindings again{};
    ASSERT_TRUE(HotkeyStore(path).bindings(again));
    EXPECT_EQ(again.count(), kMaxBindings);
}

// Reading accepts hex digits in either case, but saving writes from the parsed values, so the
// original spelling is not kept. Here 000c is Win 8 plus Shift 4 and comes back as 000C.
TEST(HotkeyStore, LowercaseHexIsWrittenBackUppercase) {
    TempDir dir;
    const fs::path path = dir.path() / "hotkeys.txt";
    writeBytes(path, kHeader + "bind 5 007a 000c\n");
    HotkeyStore store(path);
    HotkeyBindings bindings{};
    ASSERT_TRUE(store.bindings(bindings));
    ASSERT_TRUE(store.save(bindings));
    EXPECT_EQ(readBytes(path), kHeader + "bind 5 007A 000C\n");
}

TEST(HotkeyStore, FailedSaveKeepsTheOldFileAndMarksUnavailable) {
    TempDir dir;
    const fs::path path = dir.path() / "hotkeys.txt";
    const std::string old = kHeader + "bind 1 0070 0000\n";
    writeBytes(path, old);
    HotkeyStore store(path);
    ASSERT_EQ(store.state(), HotkeyStoreState::Clean);
    // A folder (with something in it) where the temporary file must go.
    fs::create_directories(path.string() + ".tmp/inner");

    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(2, {kVkF24, 0}).code, AssignCode::Assigned);
    // The new bytes go to the temporary name first, so the save fails before the real file is
    // touched, and the old contents survive whole.
    EXPECT_FALSE(store.save(bindings));
    EXPECT_EQ(store.state(), HotkeyStoreState::Unavailable);
    EXPECT_EQ(readBytes(path), old);
    HotkeyBindings out{};
    // The failed save also closes off reading: the store was Clean and gave out bindings before,
    // but refuses while it is Unavailable.
    EXPECT_FALSE(store.bindings(out));

    // Once the obstacle is gone the next save succeeds and the store is clean again.
    fs::remove_all(path.string() + ".tmp");
    // The same store object recovers through save alone, with no reload in between.
    EXPECT_TRUE(store.save(bindings));
    EXPECT_EQ(store.state(), HotkeyStoreState::Clean);
    // A save replaces the whole file and does not merge, so the earlier line for action 1 is gone.
    EXPECT_EQ(readBytes(path), kHeader + "bind 2 0087 0000\n");
}

// A corrupt file blocks reading but not saving, so a user's next save is enough to get back to a
// working file.
TEST(HotkeyStore, SaveAfterCorruptLoadReplacesTheFile) {
    TempDir dir;
    const fs::path path = dir.path() / "hotkeys.txt";
    writeBytes(path, "garbage");
    HotkeyStore store(path);
    ASSERT_EQ(store.state(), HotkeyStoreState::Corrupt);
    // Saving an empty set writes the header alone, which a new store then loads as Clean.
    EXPECT_TRUE(store.save(HotkeyBindings{}));
    EXPECT_EQ(readBytes(path), kHeader);
    EXPECT_EQ(HotkeyStore(path).state(), HotkeyStoreState::Clean);
}

}  // namespace
}  // namespace vellantro::hotkey
