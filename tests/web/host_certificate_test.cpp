// The host's certificate: made once, read back the same, replaced on request or when
// the host's address is not among its names. (Its file modes: linux/.)
#include "web/host_certificate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vellantro::web {
namespace {

// Calls loadOrCreateHostCertificate several times on one folder and tells a reused certificate
// from a new one by the returned status and the fingerprint. Each call fills its own
// HostCertificate, so later results can be compared with earlier ones. Within a test the calls
// build on the files the previous call left, so their order matters.
constexpr std::uint32_t kLan = 0xC0A8010A;  // 192.168.1.10

TEST(HostCertificateTest, MadeOnceAndRenewedOnlyWhenNeeded) {
    testing::TempDir temp;
    const auto folder = temp.path() / "web";
    HostCertificate first;
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "studio-pc", {kLan}, false, first),
              CertificateLoad::Created);
    EXPECT_NE(first.certificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
    // 32 bytes at two digits each, with a separator between neighbours: 95 characters.
    EXPECT_EQ(first.fingerprint.size(), 32u * 3 - 1);

    HostCertificate again;
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "studio-pc", {kLan}, false, again),
              CertificateLoad::Loaded);
    EXPECT_EQ(again.fingerprint, first.fingerprint);
    EXPECT_EQ(again.privateKeyPem, first.privateKeyPem);

    HostCertificate moved;
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "studio-pc", {kLan + 1}, false, moved),
              CertificateLoad::Created);
    EXPECT_NE(moved.fingerprint, first.fingerprint);

    HostCertificate renewed;
    // The address now matches what is stored, so only the true flag can cause this replacement.
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "studio-pc", {kLan + 1}, true, renewed),
              CertificateLoad::Created);
    EXPECT_NE(renewed.fingerprint, moved.fingerprint);
}

TEST(HostCertificateTest, DamagedFilesAreReplaced) {
    testing::TempDir temp;
    const auto folder = temp.path() / "web";
    HostCertificate made;
    ASSERT_EQ(loadOrCreateHostCertificate(folder, "h", {}, false, made), CertificateLoad::Created);
    { std::ofstream(folder / "host.key", std::ios::trunc) << "not a key"; }
    HostCertificate replaced;
    // Only the key was overwritten; an intact certificate beside an unreadable key is still
    // replaced.
    EXPECT_EQ(loadOrCreateHostCertificate(folder, "h", {}, false, replaced),
              CertificateLoad::Created);
    EXPECT_NE(replaced.fingerprint, made.fingerprint);
}

}  // namespace
}  // namespace vellantro::web
