// MoveFileExW-based replacement and the per-user folder on Windows, on real files.
#include <windows.h>
// The shell headers need the types of windows.h.
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/user_data_folder.h"
#include "platform/utf8.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/win32/wine.h"

namespace vellantro::platform {
namespace {

void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ReplaceFile, ReplacesAnExistingFileUnderAWideName) {
    testing::TempDir dir;
    // Non-ASCII names prove the wide API is used all the way.
    const auto target = dir.path() / pathFromUtf8("ayarlar \xC3\xA7\xC4\x9F.txt");
    const auto from = temporaryPathFor(target);
    writeAll(target, "old");
    writeAll(from, std::string("new\r\n\0", 6));
    ASSERT_TRUE(replaceFile(from, target));
    EXPECT_EQ(testing::readFile(target), std::string("new\r\n\0", 6));
    EXPECT_FALSE(std::filesystem::exists(from));
}

TEST(ReplaceFile, FailuresLeaveBothSidesAsTheyWere) {
    testing::TempDir dir;
    const auto from = dir.path() / "store.tmp";

    // A folder in the way of the target.
    const auto folder = dir.path() / "store";
    std::filesystem::create_directory(folder);
    writeAll(folder / "inside.txt", "kept");
    writeAll(from, "data");
    EXPECT_FALSE(replaceFile(from, folder));
    EXPECT_EQ(testing::readFile(from), "data");
    EXPECT_EQ(testing::readFile(folder / "inside.txt"), "kept");

    // No source file.
    const auto target = dir.path() / "target.txt";
    writeAll(target, "old");
    EXPECT_FALSE(replaceFile(dir.path() / "missing.tmp", target));
    EXPECT_EQ(testing::readFile(target), "old");

    // The target's folder does not exist.
    EXPECT_FALSE(replaceFile(from, dir.path() / "no" / "target.txt"));
    EXPECT_EQ(testing::readFile(from), "data");
}

TEST(UserDataFolder, OverrideIsUsedAndCreatedWithItsParents) {
    testing::TempDir dir;
    const auto base = dir.path() / pathFromUtf8("k\xC3\xBC\x63\xC3\xBCk") / "deeper";
    testing::ScopedDataHome home(base);
    const auto folder = userDataFolder();
    EXPECT_EQ(folder, base / "Vellantro");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(userDataFolder(), folder);  // a second call finds it in place
}

TEST(UserDataFolder, UncreatableFolderRaisesCreateDirectories) {
    testing::TempDir dir;
    const auto file = dir.path() / "a-file";
    writeAll(file, "x");
    testing::ScopedDataHome home(file);
    try {
        userDataFolder();
        FAIL() << "a file where the base folder should be was accepted";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
}

TEST(UserDataFolder, WithoutOverrideItIsTheLocalAppDataKnownFolder) {
    // On real Windows this would create a folder in the developer's own profile; under
    // Wine the profile belongs to the build's prefix.
    if (!testing::runningUnderWine()) {
        GTEST_SKIP() << "only under Wine, whose profile belongs to the build";
    }
    testing::ScopedEnv unset("VELLANTRO_TEST_LOCALAPPDATA", std::nullopt);
    PWSTR raw = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw), S_OK);
    const std::filesystem::path known(raw);
    CoTaskMemFree(raw);
    const auto folder = userDataFolder();
    EXPECT_EQ(folder, known / "Vellantro");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace vellantro::platform
