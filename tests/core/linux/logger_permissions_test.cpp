// The log folder and file are private to the running user (modes 0700 and 0600).
#include <gtest/gtest.h>

#include "core/logger.h"
#include "support/temp_dir.h"

namespace vellantro::core {
namespace {

TEST(LoggerPermissions, FolderAndFileArePrivate) {
    testing::TempDir dir;
    testing::ScopedDataHome home{dir.path()};
    Logger log;
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(log.path()).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(log.path().parent_path()).permissions() & perms::all,
              perms::owner_all);
}

}  // namespace
}  // namespace vellantro::core
