/*
 * Supplies the TLS certificate and key of the host, from disk when the stored pair still fits and
 * newly made otherwise. loadOrCreateHostCertificate first tries loadStored, which checks that the
 * pair matches, has not expired and names the wanted addresses; if that fails, create builds a
 * self-signed certificate in memory, which is then written to the folder. Both ways fill the same
 * HostCertificate with two PEM texts and a fingerprint. OpenSSL objects are held in unique_ptr
 * types with their own deleters, so the many early returns release them.
 */
#include "web/host_certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/owner_only.h"
#include "platform/user_data_folder.h"

namespace vellantro::web {

namespace {

constexpr int kValidDays = 825;  // the longest validity phone browsers accept
// Also keeps the sizes that loadStored casts to int far inside the range.
constexpr std::uint64_t kMaxPemBytes = 64 * 1024;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

std::string addressText(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool readPem(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    // An empty file counts as unreadable, which leads to a new pair.
    return !out.empty() && out.size() <= kMaxPemBytes;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // Gives a pointer into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string fingerprintOf(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Hashes the DER form, so PEM line breaks do not matter. The 32 bytes become 64 digits and 31
    // colons, 95 characters; an empty result means failure.
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    static const char* const hex = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i != 0) {
            text += ':';
        }
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

bool namesAddress(X509* cert, std::uint32_t address) {
    // The certificate stores an IPv4 address as four bytes, highest first, so the host-order
    // number is taken apart the same way: 0x7F000001 gives 7F 00 00 01.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
        static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
    // Returns a decoded copy that belongs to this function and is freed below, or null when the
    // certificate has no such extension; the loop and GENERAL_NAMES_free both accept null.
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The type is tested first because it says which member of the union `d` is valid. The
        // length test passes over IPv6 entries, which have 16 bytes.
        found = name->type == GEN_IPADD && name->d.iPAddress->length == 4 &&
                std::equal(bytes, bytes + 4, name->d.iPAddress->data);
    }
    GENERAL_NAMES_free(names);
    return found;
}

// The stored pair, when both parse, belong together and name every address.
bool loadStored(const std::filesystem::path& folder, const std::vector<std::uint32_t>& addresses,
                HostCertificate& out) {
    std::string certPem;
    std::string keyPem;
    if (!readPem(folder / "host.crt", certPem) || !readPem(folder / "host.key", keyPem)) {
        return false;
    }
    // These BIOs read straight from the strings without copying them, so certPem and keyPem must
    // stay unchanged until both are parsed; they are moved into `out` only after that.
    Bio certBio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    Bio keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // X509_cmp_current_time gives a negative number for a time that has passed and 0 for one it
    // cannot read, so both lead to a new pair.
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1 ||
        X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
        return false;
    }
    // With no addresses there is nothing to check and the pair is accepted. The host name is not
    // compared, so a new name alone does not replace the certificate.
    for (std::uint32_t address : addresses) {
        if (!namesAddress(cert.get(), address)) {
            return false;
        }
    }
    out.certificatePem = std::move(certPem);
    out.privateKeyPem = std::move(keyPem);
    out.fingerprint = fingerprintOf(cert.get());
    return !out.fingerprint.empty();
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:FALSE". The certificate is
// given as both issuer and subject because it signs itself.
bool addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added; -1
    // puts it at the end.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

bool create(const std::string& hostName, const std::vector<std::uint32_t>& addresses,
            HostCertificate& out) {
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) {
        return false;
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return false;
    }
    // Clears the top bit, so 0xC3 becomes 0x43: the serial stays positive in at most 16 bytes,
    // without a leading zero byte in its DER form.
    serial[0] &= 0x7F;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    // The value is written into the certificate's own serial field, so the BIGNUM can be freed at
    // once. A failure is remembered and ends the chain of steps below.
    const bool serialSet = serialNumber != nullptr &&
                           BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert.get()));
    BN_free(serialNumber);
    std::string alternatives = "DNS:localhost,IP:127.0.0.1";
    const std::string commonName = hostName.empty() ? std::string("vellantro") : hostName;
    if (!hostName.empty() && hostName != "localhost") {
        alternatives += ",DNS:" + hostName;
    }
    for (std::uint32_t address : addresses) {
        if (address != 0x7F000001) {
            alternatives += ",IP:" + addressText(address);
        }
    }
    // Points into the certificate, so adding the CN changes the subject directly, and it must not
    // be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The order matters: the subject gets its CN before it is copied as issuer, and signing comes
    // last because the signature covers all the fields set before. Version 2 is how X.509 writes
    // v3, which extensions need. The start lies an hour back, so a phone with a slightly slow
    // clock still accepts it; the end is 825 * 86400 = 71280000 seconds ahead. X509_sign returns
    // the signature's size, hence the > 0.
    const bool ok =
        serialSet && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * kValidDays) != nullptr &&
        X509_set_pubkey(cert.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 &&
        addExtension(cert.get(), NID_subject_alt_name, alternatives) &&
        addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        return false;
    }
    Bio certBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    // The key is written without a cipher, so the file's protection rests on the owner-only folder
    // and file.
    if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return false;
    }
    out.certificatePem = bioText(certBio.get());
    out.privateKeyPem = bioText(keyBio.get());
    out.fingerprint = fingerprintOf(cert.get());
    return !out.fingerprint.empty();
}

}  // namespace

const char* certificateLoadName(CertificateLoad result) {
    switch (result) {
        case CertificateLoad::Loaded:
            return "Loaded";
        case CertificateLoad::Created:
            return "Created";
        case CertificateLoad::Failed:
            return "Failed";
    }
    return "Unknown";
}

CertificateLoad loadOrCreateHostCertificate(const std::filesystem::path& folder,
                                            const std::string& hostName,
                                            const std::vector<std::uint32_t>& addresses, bool renew,
                                            HostCertificate& out) {
    // With `renew` the stored files are not even read.
    if (!renew && loadStored(folder, addresses, out)) {
        return CertificateLoad::Loaded;
    }
    // Built aside and moved into `out` only once both files are written. If the second write
    // fails, the new key lies beside the old certificate; loadStored finds that they do not match
    // on the next call, and a new pair is made.
    HostCertificate made;
    if (!create(hostName, addresses, made)) {
        return CertificateLoad::Failed;
    }
    try {
        std::filesystem::create_directories(folder);
        platform::restrictToOwner(folder);
        // The folder is owner-only before the key is written into it.
        if (!platform::writeFileAtomically(folder / "host.key", made.privateKeyPem) ||
            !platform::writeFileAtomically(folder / "host.crt", made.certificatePem)) {
            return CertificateLoad::Failed;
        }
        platform::restrictToOwner(folder / "host.key");
        platform::restrictToOwner(folder / "host.crt");
    } catch (const std::exception&) {
        return CertificateLoad::Failed;
    }
    out = std::move(made);
    return CertificateLoad::Created;
}

// Only names the folder; loadOrCreateHostCertificate creates it when it has to write a pair.
std::filesystem::path defaultCertificateFolder() {
    return platform::userDataFolder() / "web";
}

}  // namespace vellantro::web
