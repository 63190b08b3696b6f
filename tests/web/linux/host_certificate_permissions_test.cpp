// The host's certificate and key are owner-only from the moment they exist: the folder
// 0700, both files 0600. (Windows gives them an access list that Wine does not keep.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "web/host_certificate.h"

namespace vellantro::web {
namespace {

TEST(HostCertificatePermissionsTest, FolderAndFilesAreOwnerOnly) {
    testing::TempDir temp;
    const auto folder = temp.path() / "web";
    HostCertificate made;
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "studio-pc", {}, false, made),
              CertificateLoad::Created);
    for (const char* name : {"host.key", "host.crt"}) {
        struct stat info {};
        ASSERT_EQ(stat((folder / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vellantro::web
