// Windows path rules of the import: while a sound lives, its file and every folder
// above it can be opened for reading by others but not written, renamed or deleted.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "../sound_test_files.h"
#include "playback/sound_library.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

namespace fs = std::filesystem;

// Wine does not refuse renaming a folder that has open handles without delete sharing;
// Windows does. That one expectation is checked on Windows only.
bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsHeldFile, HeldPathCannotChangeWhileTheSoundLives) {
    testing::TempDir dir;
    const fs::path folder = dir.path() / "pads";
    fs::create_directories(folder);
    const fs::path file = folder / "a.wav";
    testing::writeBytes(file, testing::wavFile({48000, 1, 16, 1, 480}));
    {
        SoundLibrary library(kImportModeBudgetBytes);
        const ImportResult r = library.import(file);
        ASSERT_EQ(r.code, ImportCode::Ok);
        EXPECT_GT(r.sound->heldFolders(), 1u);

        std::ifstream reader(file, std::ios::binary);
        EXPECT_TRUE(reader.good()) << "others may still read it";
        std::error_code error;
        fs::remove(file, error);
        EXPECT_TRUE(error) << "deleting a held file";
        if (!runningUnderWine()) {
            fs::rename(folder, dir.path() / "moved", error);
            EXPECT_TRUE(error) << "renaming a held folder";
        }
        std::ofstream writer(file, std::ios::binary | std::ios::app);
        EXPECT_FALSE(writer.is_open()) << "writing a held file";
    }
    EXPECT_TRUE(fs::remove(file)) << "released with the library";
}

TEST(WindowsHeldFile, LinkedFoldersResolveToTheFolderTheyNameWhichIsWhatIsHeld) {
    testing::TempDir dir;
    const fs::path real = dir.path() / "real" / "deeper";
    fs::create_directories(real);
    testing::writeBytes(real / "a.wav", testing::wavFile({48000, 1, 16, 1, 480}));
    std::error_code error;
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "Music", error);
    if (error) {
        GTEST_SKIP() << "this system does not let the test make a symbolic link: "
                     << error.message();
    }
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult direct = library.import(real / "a.wav");
    const ImportResult linked = library.import(dir.path() / "Music" / "deeper" / "a.wav");
    ASSERT_EQ(direct.code, ImportCode::Ok);
    ASSERT_EQ(linked.code, ImportCode::Ok);
    EXPECT_EQ(linked.sound->heldFolders(), direct.sound->heldFolders())
        << "the folders above the real file are held, not the link";
}

TEST(WindowsHeldFile, NetworkAndDevicePathsAreRefused) {
    SoundLibrary library(kImportModeBudgetBytes);
    EXPECT_EQ(library.import(L"\\\\server\\share\\a.wav").code, ImportCode::Path);
    EXPECT_EQ(library.import(L"\\\\.\\PhysicalDrive0").code, ImportCode::Path);
}

}  // namespace
}  // namespace vellantro::playback
