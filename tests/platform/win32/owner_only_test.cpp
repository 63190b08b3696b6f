// restrictToOwner on Windows. Wine accepts the access list but keeps none (it reads back
// a default derived from the file mode), so there only the call path is checked; the
// full expectation runs on real Windows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <system_error>

#include "platform/owner_only.h"
#include "support/temp_dir.h"
#include "support/win32/owner_only_acl.h"
#include "support/win32/wine.h"

namespace vellantro::platform {
namespace {

using testing::expectOwnerOnly;
using testing::readAcl;
using testing::ReadBackAcl;

TEST(OwnerOnly, FolderAndFileGetTheAccessList) {
    testing::TempDir dir;
    const auto folder = dir.path() / L"logs \u00e7";
    std::filesystem::create_directory(folder);
    const auto file = folder / "vellantro.log";
    std::ofstream(file) << "x";

    ASSERT_NO_THROW(restrictToOwner(folder));
    ASSERT_NO_THROW(restrictToOwner(file));
    if (testing::runningUnderWine()) {
        // Wine reports success and keeps no list; what it reads back is its own default.
        EXPECT_NO_FATAL_FAILURE(readAcl(file));
        GTEST_SKIP() << "Wine keeps no access lists on files";
    }
    expectOwnerOnly(folder);
    expectOwnerOnly(file);
    // The folder's entries reach new children through inheritance.
    const auto child = folder / "child.txt";
    std::ofstream(child) << "y";
    const ReadBackAcl inherited = readAcl(child);
    EXPECT_FALSE(inherited.allowed.empty());
    for (const auto& e : inherited.allowed) {
        EXPECT_NE(e.flags & INHERITED_ACE, 0);
    }
}

TEST(OwnerOnly, MissingPathRaisesSetNamedSecurityInfoError) {
    testing::TempDir dir;
    try {
        restrictToOwner(dir.path() / "missing" / "file.txt");
        FAIL() << "restrictToOwner accepted a missing path";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), std::system_category());
        EXPECT_EQ(std::string(e.what()).rfind("SetNamedSecurityInfoW", 0), 0u) << e.what();
        EXPECT_NE(e.code().value(), 0);
    }
}

}  // namespace
}  // namespace vellantro::platform
