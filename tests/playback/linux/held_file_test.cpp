// Linux path rules of the import: links resolved to the final file, at most 64
// held folders, regular files only, and every folder and the file held open while the
// sound lives and closed when an import fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../sound_test_files.h"
#include "playback/held_file.h"
#include "playback/sound_library.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

namespace fs = std::filesystem;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::size_t depthOf(const fs::path& folder) {
    std::size_t depth = 0;
    for ([[maybe_unused]] const auto& element : folder.relative_path())
        ++depth;
    return depth;
}

class HeldFileTest : public ::testing::Test {
  protected:
    fs::path wav(const fs::path& path) {
        fs::create_directories(path.parent_path());
        testing::writeBytes(path, testing::wavFile({48000, 1, 16, 1, 480}));
        return path;
    }
    testing::TempDir dir_;
};

TEST_F(HeldFileTest, LinksResolveToTheFinalFileWhichIsWhatIsHeld) {
    const fs::path real = wav(dir_.path() / "real" / "deeper" / "a.wav");
    fs::create_symlink(real, dir_.path() / "link.wav");
    fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "Music");
    fs::create_symlink(dir_.path() / "link.wav", dir_.path() / "chain.wav");
    fs::create_symlink(dir_.path() / "gone.wav", dir_.path() / "dangling.wav");
    fs::create_symlink(dir_.path() / "loop_b.wav", dir_.path() / "loop_a.wav");
    fs::create_symlink(dir_.path() / "loop_a.wav", dir_.path() / "loop_b.wav");
    ::mkfifo((dir_.path() / "pipe").c_str(), 0600);
    fs::create_symlink(dir_.path() / "pipe", dir_.path() / "pipe.wav");
    fs::create_symlink("/dev/null", dir_.path() / "null.wav");
    struct Row {
        fs::path path;
        ImportCode code;
    };
    const Row rows[] = {
        {dir_.path() / "link.wav", ImportCode::Ok},
        {dir_.path() / "Music" / "deeper" / "a.wav", ImportCode::Ok},
        {dir_.path() / "chain.wav", ImportCode::Ok},
        {dir_.path() / "dangling.wav", ImportCode::Busy},
        {dir_.path() / "loop_a.wav", ImportCode::Path},
        {dir_.path() / "pipe.wav", ImportCode::Path},
        {dir_.path() / "null.wav", ImportCode::Path},
    };
    for (const Row& row : rows) {
        HeldFile file;
        EXPECT_EQ(file.open(row.path), row.code) << row.path;
        if (row.code == ImportCode::Ok) {
            // The folders of the real file are held, not those of the link.
            EXPECT_EQ(file.heldFolders(), depthOf(real.parent_path())) << row.path;
            EXPECT_EQ(file.size(), fs::file_size(real));
        }
    }
    // A whole library through a linked folder, as a linked ~/Music gives it.
    SoundLibrary library(kImportModeBudgetBytes);
    EXPECT_EQ(library.import(dir_.path() / "Music" / "deeper" / "a.wav").code, ImportCode::Ok);
}

TEST_F(HeldFileTest, RelativePathsResolveAgainstTheWorkingFolder) {
    wav(dir_.path() / "sub" / "b.wav");
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    HeldFile file;
    EXPECT_EQ(file.open("sub/b.wav"), ImportCode::Ok);
    fs::current_path(before);
}

TEST_F(HeldFileTest, NoOpenOnceSixtyFourFoldersAreHeld) {
    fs::path folder = dir_.path();
    while (depthOf(folder) < 63)
        folder /= "d";
    HeldFile file;
    EXPECT_EQ(file.open(wav(folder / "deep.wav")), ImportCode::Ok);
    EXPECT_EQ(file.heldFolders(), 63u);
    // 64 folders held: the file itself may not be opened, nor a 65th folder.
    EXPECT_EQ(file.open(wav(folder / "d" / "deeper.wav")), ImportCode::Path);
    EXPECT_EQ(file.open(wav(folder / "d" / "d" / "deepest.wav")), ImportCode::Path);
    EXPECT_EQ(file.heldFolders(), 0u);
}

TEST_F(HeldFileTest, OnlyRegularFilesOpen) {
    const fs::path fifo = dir_.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    HeldFile file;
    EXPECT_EQ(file.open(fifo), ImportCode::Path) << "and it must not block";
    EXPECT_EQ(file.open("/dev/null"), ImportCode::Path);
    const fs::path locked = wav(dir_.path() / "noread.wav");
    fs::permissions(locked, fs::perms::none);
    if (::geteuid() != 0) {  // root reads whatever the mode says
        EXPECT_EQ(file.open(locked), ImportCode::Busy);
    }
}

TEST_F(HeldFileTest, DescriptorsLiveWithTheSoundAndCloseOnFailure) {
    const std::size_t before = openDescriptors();
    {
        SoundLibrary library(kImportModeBudgetBytes);
        const fs::path good = wav(dir_.path() / "keep" / "a.wav");
        testing::writeBytes(dir_.path() / "keep" / "bad.wav", testing::Bytes(100, 7));
        ASSERT_EQ(library.import(dir_.path() / "keep" / "bad.wav").code, ImportCode::Corrupt);
        EXPECT_EQ(openDescriptors(), before) << "a failed import closes everything";
        const ImportResult r = library.import(good);
        ASSERT_EQ(r.code, ImportCode::Ok);
        EXPECT_EQ(openDescriptors(), before + depthOf(good.parent_path()) + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(HeldFileTest, StreamingDecodeFailureEndsTheSoundForGood) {
    // Linux does not keep others from writing a held file, so it can shrink under us.
    SoundLibrary library(kImportModeBudgetBytes);
    const fs::path path = dir_.path() / "long.wav";
    testing::writeBytes(path, testing::wavFile({8000, 1, 16, 1, 40 * 8000}));
    const ImportResult r = library.import(path);
    ASSERT_EQ(r.code, ImportCode::Ok);
    std::vector<float> out(480);
    EXPECT_EQ(r.sound->read(0, out), 480u);
    EXPECT_EQ(r.sound->read(10 * 48000, out), 0u);  // the reader moves on to second 10
    // The file shrinks under the held descriptor: the next seconds cannot be decoded.
    fs::resize_file(path, 1000);
    r.sound->refill();
    EXPECT_TRUE(r.sound->hasStreamError());
    EXPECT_EQ(r.sound->read(0, out), 0u);
    EXPECT_EQ(r.sound->read(48000, out), 0u);
    r.sound->refill();  // stays failed
    EXPECT_TRUE(r.sound->hasStreamError());
}

}  // namespace
}  // namespace vellantro::playback
