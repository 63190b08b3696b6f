// The host's own TLS certificate for the browser phone: an ECDSA P-256 key and a
// self-signed certificate naming the host and its addresses, made on first use and
// kept owner-only in the per-user folder. The private key never leaves this file pair
// except into the TLS context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellantro::web {

enum class CertificateLoad : std::uint8_t {
    Loaded = 0,   // the stored pair was read
    Created = 1,  // none was stored (or it no longer matched): a new pair was made
    Failed = 2,   // neither: the folder cannot be written or the key not made
};

[[nodiscard]] const char* certificateLoadName(CertificateLoad result);

struct HostCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
    // SHA-256 of the certificate's DER form, uppercase hex pairs joined by colons.
    std::string fingerprint;
};

// Reads "<folder>/host.crt" and "<folder>/host.key", or makes and stores a new pair
// when they are missing, unreadable or do not belong together. `hostName` and
// `addresses` (IPv4, host order) become the subject's alternative names; a stored
// certificate that lacks one of the addresses is replaced. `renew` replaces it anyway.
[[nodiscard]] CertificateLoad loadOrCreateHostCertificate(
    const std::filesystem::path& folder, const std::string& hostName,
    const std::vector<std::uint32_t>& addresses, bool renew, HostCertificate& out);

// "web" in the per-user data folder; raises like userDataFolder.
std::filesystem::path defaultCertificateFolder();

}  // namespace vellantro::web
