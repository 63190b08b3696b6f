// Portable platform helpers on real files: UTF-8 conversion, atomic replacement, the
// per-user folder and owner-only access.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/owner_only.h"
#include "platform/user_data_folder.h"
#include "platform/utf8.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace vellantro::platform {
namespace {

// Feeds the platform helpers edge-case input and checks both the answer and what is left on disk.
// The conversion tests work on strings alone, while the others each build a fresh temporary
// folder, so no test depends on another's files. Failures are expected in two styles: conversion
// and access errors raise std::system_error, whereas bounded reads return a code and atomic writes
// return false.
TEST(Utf8, ValidityTable) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA7\xC4\x9F\xC4\xB1", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xC3", false},              // truncated
        {"\xE2\x82", false},          // truncated
        {"\x80", false},              // lone continuation
        {"\xC3(", false},             // bad continuation
        {"\xFF", false},
    };
    for (const auto& [bytes, valid] : cases) {
        // PrintToString escapes the bytes, so a failing row stays readable even when it is not
        // valid text.
        EXPECT_EQ(isValidUtf8(bytes), valid) << ::testing::PrintToString(bytes);
        // Valid bytes must survive a round trip through UTF-16 unchanged; invalid ones must raise
        // rather than be replaced or dropped.
        if (valid) {
            EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(bytes)), bytes);
        } else {
            EXPECT_THROW(utf8ToUtf16(bytes), std::system_error);
        }
    }
}

TEST(Utf8, SurrogatePairsAndStrayUnits) {
    // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), u"\xD83D\xDE00");
    // Covers a high unit at the end of the string, a low unit with nothing before it, and a high
    // unit followed by an ordinary character.
    EXPECT_THROW(utf16ToUtf8(u"\xD83D"), std::system_error);
    EXPECT_THROW(utf16ToUtf8(u"\xDE00x"), std::system_error);
    EXPECT_THROW(utf16ToUtf8(u"\xD83Dx"), std::system_error);
    EXPECT_THROW(pathFromUtf8("a\xFF"), std::system_error);
    EXPECT_EQ(pathToUtf8(pathFromUtf8("d\xC3\xBCr/a.wav")), "d\xC3\xBCr/a.wav");
}

TEST(BoundedFile, ReadsUpToTheLimitAndRefusesMore) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string content;  // written unless the case is about a missing path
        BoundedRead expected;
    };
    const Case cases[] = {
        {"empty", "", BoundedRead::Read},
        {"at-limit", std::string(16, 'a'), BoundedRead::Read},
        {"one-over", std::string(17, 'b'), BoundedRead::TooLarge},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = dir.path() / c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        // The old content shows that the output is overwritten on every outcome: a 17-byte file
        // against the limit of 16 must leave it empty, not stale or cut short.
        std::string bytes = "stale";
        EXPECT_EQ(readBoundedFile(path, 16, bytes), c.expected) << c.name;
        EXPECT_EQ(bytes, c.expected == BoundedRead::Read ? c.content : "") << c.name;
    }
    std::string bytes;
    EXPECT_EQ(readBoundedFile(dir.path() / "absent", 16, bytes), BoundedRead::Missing);
    EXPECT_EQ(readBoundedFile(dir.path(), 16, bytes), BoundedRead::Unreadable) << "a folder";
    EXPECT_EQ(boundedReadName(BoundedRead::TooLarge), "too large");
}

TEST(AtomicFile, ReplacesWholeFileAndLeavesNoTemporary) {
    testing::TempDir dir;
    const auto target = dir.path() / "store.txt";
    ASSERT_TRUE(writeFileAtomically(target, "first"));
    // The explicit length keeps the embedded zero byte; built from the bare literal, the string
    // would end after "sec". This second write also finds the target already there, so it tests
    // replacement rather than creation.
    ASSERT_TRUE(writeFileAtomically(target, std::string("sec\0nd", 6)));
    EXPECT_EQ(testing::readFile(target), std::string("sec\0nd", 6));
    EXPECT_FALSE(std::filesystem::exists(temporaryPathFor(target)));
    EXPECT_EQ(temporaryPathFor(target).filename(), "store.txt.tmp");
}

TEST(AtomicFile, FolderInTheWayFailsAndCleansUp) {
    testing::TempDir dir;
    const auto target = dir.path() / "store.txt";
    std::filesystem::create_directory(target);
    // A file cannot take the place of a folder, so the write must report failure, keep the folder
    // and remove its own temporary.
    EXPECT_FALSE(writeFileAtomically(target, "data"));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_FALSE(std::filesystem::exists(temporaryPathFor(target)));
}

TEST(AtomicFile, MissingFolderFailsWithoutCreatingAnything) {
    testing::TempDir dir;
    EXPECT_FALSE(writeFileAtomically(dir.path() / "no" / "store.txt", "data"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(UserDataFolder, FollowsTheRedirectAndCreatesTheFolder) {
    testing::TempDir dir;
    // The redirect names a folder that does not exist yet, so userDataFolder has to create this
    // base as well as the folder beneath it.
    testing::ScopedDataHome home(dir.path() / "deeper");
    const auto folder = userDataFolder();
    EXPECT_EQ(folder.parent_path(), dir.path() / "deeper");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(RestrictToOwner, MissingPathRaises) {
    testing::TempDir dir;
    EXPECT_THROW(restrictToOwner(dir.path() / "missing"), std::system_error);
}

}  // namespace
}  // namespace vellantro::platform
