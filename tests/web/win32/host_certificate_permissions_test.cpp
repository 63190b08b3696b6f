// The host's certificate and key get the owner-only access list (the user and
// LocalSystem), the folder first so the key is never readable by others. Wine keeps no
// access lists on files, so there only the making is checked.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/win32/owner_only_acl.h"
#include "support/win32/wine.h"
#include "web/host_certificate.h"

namespace vellantro::web {
namespace {

TEST(HostCertificatePermissionsTest, FolderAndFilesAreOwnerOnly) {
    testing::TempDir temp;
    const auto folder = temp.path() / "web";
    HostCertificate made;
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "studio-pc", {}, false, made),
              CertificateLoad::Created);
    if (testing::runningUnderWine()) {
        GTEST_SKIP() << "Wine keeps no access lists on files";
    }
    testing::expectOwnerOnly(folder);
    testing::expectOwnerOnly(folder / "host.key");
    testing::expectOwnerOnly(folder / "host.crt");
}

}  // namespace
}  // namespace vellantro::web
