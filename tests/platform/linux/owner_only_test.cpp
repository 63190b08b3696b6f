// restrictToOwner on Linux: private modes on real files and folders, refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "platform/owner_only.h"
#include "support/temp_dir.h"

namespace vellantro::platform {
namespace {

// Runs restrictToOwner on a real folder, file and symbolic link. modeOf reads modes with lstat,
// which does not follow links, and its 07777 mask also exposes set-id and sticky bits.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(RestrictToOwnerLinux, FoldersAndFilesBecomePrivate) {
    testing::TempDir dir;
    const auto folder = dir.path() / "f";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    std::ofstream(folder / "x").close();
    ::chmod((folder / "x").c_str(), 0666);
    // chmod ignores the umask, so both paths start open to everyone and the private modes can only
    // come from these calls.
    restrictToOwner(folder);
    restrictToOwner(folder / "x");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "x"), 0600u);
}

TEST(RestrictToOwnerLinux, SymbolicLinkIsRefused) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "real").close();
    // The target exists, so the refusal cannot come from a dangling link.
    std::filesystem::create_symlink(dir.path() / "real", dir.path() / "link");
    EXPECT_THROW(restrictToOwner(dir.path() / "link"), std::system_error);
}

}  // namespace
}  // namespace vellantro::platform
