/*
 * Keeps the list of admitted browsers and the single pairing token, and decides whether a browser
 * may in. A browser first spends the token in admitToken and gets a random key back; later it
 * shows that key to admitKey, which finds it by its hash. The list is read from the store file
 * once, in the constructor, and lives in memory from then on under the mutex shared with the
 * token. Pairing and forgetting change a copy, write it with saveLocked and take it over only when
 * the write worked.
 */
#include "web/browser_pairing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/owner_only.h"

namespace vellantro::web {

namespace {

// Ample for a full list: 32 lines of at most 64 + 1 + 20 + 1 + 48 + 1 = 135 bytes come to 4320.
constexpr std::uint64_t kMaxStoreBytes = 64 * 1024;
constexpr std::size_t kHashHexChars = 64;  // SHA-256

std::string hexOf(const unsigned char* bytes, std::size_t count) {
    static const char* const hex = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first, so the byte 0x0A becomes "0a".
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0xF];
    }
    return text;
}

// Uppercase digits fail on purpose of comparison: hashes and secrets are compared as text, so each
// value must have just one spelling, the one hexOf writes.
bool isHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Printable ASCII only, without spaces at either end, cut to the limit: the label is
// shown in the studio and kept in a line-based file.
std::string cleanLabel(const std::string& label) {
    // Dropping control characters also drops line breaks, which would otherwise split a store line
    // in two. Leading spaces fall away because nothing has been kept yet, and the limit counts
    // kept characters, not the ones sent.
    std::string clean;
    for (char c : label) {
        if (c >= 0x20 && c < 0x7F && clean.size() < BrowserPairing::kMaxLabelBytes &&
            (c != ' ' || !clean.empty())) {
            clean += c;
        }
    }
    // Trimmed after the cut, since the cut itself can leave a space at the end. For an empty
    // string find_last_not_of gives npos, and npos + 1 wraps to 0, which erases nothing.
    clean.erase(clean.find_last_not_of(' ') + 1);
    return clean.empty() ? std::string("Browser") : clean;
}

// Constant time over equal lengths: the comparison does not tell how much matched.
bool sameSecret(const std::string& a, const std::string& b) {
    // The sizes must be compared first, as CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Wall clock time, because lastSeen is stored and compared across restarts; the token's expiry
// uses the steady clock, which has no meaning outside the running system.
std::int64_t nowSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

const char* browserAdmissionName(BrowserAdmission result) {
    switch (result) {
        case BrowserAdmission::Admitted:
            return "Admitted";
        case BrowserAdmission::UnknownKey:
            return "UnknownKey";
        case BrowserAdmission::BadToken:
            return "BadToken";
        case BrowserAdmission::Malformed:
            return "Malformed";
        case BrowserAdmission::StoreFailed:
            return "StoreFailed";
    }
    return "Unknown";
}

std::string randomHex(std::size_t count) {
    // Each byte gives two characters, so callers pass half the length they want: kTokenHexChars /
    // 2 = 16 bytes make a 32-character token.
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no randomness for a pairing secret");
    }
    return hexOf(bytes.data(), count);
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

std::vector<KnownBrowser> parseKnownBrowsers(std::string_view text) {
    std::vector<KnownBrowser> browsers;
    std::istringstream lines{std::string(text)};
    std::string line;
    // Only accepted lines count towards the limit, so skipped ones do not use up room.
    while (browsers.size() < BrowserPairing::kMaxBrowsers && std::getline(lines, line)) {
        // "<hash> <last seen> <label to the end of the line>"
        std::istringstream fields(line);
        KnownBrowser browser;
        if (!(fields >> browser.keyHash >> browser.lastSeen) ||
            !isHex(browser.keyHash, kHashHexChars) ||
            std::any_of(browsers.begin(), browsers.end(),
                        [&](const KnownBrowser& b) { return b.keyHash == browser.keyHash; })) {
            continue;
        }
        std::string label;
        // Skips the space after the number; a line without a label leaves `label` empty, and
        // cleanLabel turns that into "Browser".
        std::getline(fields >> std::ws, label);
        browser.label = cleanLabel(label);
        browsers.push_back(std::move(browser));
    }
    return browsers;
}

// Does no escaping: the form holds because labels have been through cleanLabel and so contain no
// line break.
std::string serializeKnownBrowsers(const std::vector<KnownBrowser>& browsers) {
    std::string text;
    for (const KnownBrowser& browser : browsers) {
        text +=
            browser.keyHash + " " + std::to_string(browser.lastSeen) + " " + browser.label + "\n";
    }
    return text;
}

BrowserPairing::BrowserPairing(std::filesystem::path storePath, Clock::duration tokenLifetime)
    : storePath_(std::move(storePath)), tokenLifetime_(tokenLifetime) {
    std::string text;
    // Any other result leaves the list empty without an error, and browsers then have to pair
    // again.
    if (platform::readBoundedFile(storePath_, kMaxStoreBytes, text) ==
        platform::BoundedRead::Read) {
        browsers_ = parseKnownBrowsers(text);
    }
}

std::string BrowserPairing::currentToken(Clock::time_point now, Clock::duration& remaining) {
    std::lock_guard lock(mutex_);
    // The expiry instant itself counts as expired. With five minutes, a call two minutes after the
    // token was made returns the same token with three remaining; a call at exactly five makes a
    // new one.
    if (token_.empty() || now >= tokenExpiry_) {
        token_ = randomHex(kTokenHexChars / 2);
        tokenExpiry_ = now + tokenLifetime_;
    }
    remaining = tokenExpiry_ - now;
    return token_;
}

void BrowserPairing::renewToken() {
    std::lock_guard lock(mutex_);
    // An empty token_ means there is none, so the expiry needs no reset. Keys already handed out
    // stay valid.
    token_.clear();
}

BrowserAdmission BrowserPairing::admitToken(const std::string& token, const std::string& label,
                                            Clock::time_point now, std::string& newKey) {
    // Checked before the lock, since it needs no shared state. Neither this refusal nor BadToken
    // uses up the current token.
    if (!isHex(token, kTokenHexChars)) {
        return BrowserAdmission::Malformed;
    }
    std::lock_guard lock(mutex_);
    if (token_.empty() || now >= tokenExpiry_ || !sameSecret(token, token_)) {
        return BrowserAdmission::BadToken;
    }
    // Cleared before the steps that can fail, so after StoreFailed, or an exception from
    // randomHex, the browser needs a new token.
    token_.clear();  // one use, whatever follows
    std::string key = randomHex(kKeyHexChars / 2);
    // Changed in a copy: when the file cannot be written, what is known stays as stored.
    std::vector<KnownBrowser> next = browsers_;
    if (next.size() >= kMaxBrowsers) {
        // The browser seen longest ago makes room.
        next.erase(std::min_element(
            next.begin(), next.end(),
            [](const KnownBrowser& a, const KnownBrowser& b) { return a.lastSeen < b.lastSeen; }));
    }
    // Only the hash enters the list and the file; the key itself leaves through `newKey` and
    // cannot be read back later.
    next.push_back(KnownBrowser{sha256Hex(key), cleanLabel(label), nowSeconds()});
    if (!saveLocked(next)) {
        return BrowserAdmission::StoreFailed;
    }
    browsers_ = std::move(next);
    newKey = std::move(key);
    return BrowserAdmission::Admitted;
}

BrowserAdmission BrowserPairing::admitKey(const std::string& key, const std::string& label) {
    if (!isHex(key, kKeyHexChars)) {
        return BrowserAdmission::Malformed;
    }
    // The list holds hashes, so the key sent is hashed first and the two hashes are compared.
    const std::string hash = sha256Hex(key);
    std::lock_guard lock(mutex_);
    for (KnownBrowser& browser : browsers_) {
        if (sameSecret(browser.keyHash, hash)) {
            browser.lastSeen = nowSeconds();
            browser.label = cleanLabel(label);
            saveLocked(browsers_);  // last seen only; admission does not hang on it
            return BrowserAdmission::Admitted;
        }
    }
    return BrowserAdmission::UnknownKey;
}

std::vector<KnownBrowser> BrowserPairing::knownBrowsers() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can walk it after the mutex is released.
    return browsers_;
}

bool BrowserPairing::forget(const std::string& keyHash) {
    std::lock_guard lock(mutex_);
    // A browser whose removal could not be written stays listed (and admitted), so the
    // list never claims what the file would undo at the next start.
    std::vector<KnownBrowser> next = browsers_;
    if (std::erase_if(next, [&](const KnownBrowser& b) { return b.keyHash == keyHash; }) == 0 ||
        !saveLocked(next)) {
        return false;
    }
    browsers_ = std::move(next);
    return true;
}

// Takes the list as a parameter so that callers can try a changed copy before adopting it.
// Exceptions from the file system become false here, which lets callers treat every failure alike.
bool BrowserPairing::saveLocked(const std::vector<KnownBrowser>& browsers) const {
    const std::string text = serializeKnownBrowsers(browsers);
    try {
        std::filesystem::create_directories(storePath_.parent_path());
        // The folder is restricted before the file is written into it.
        platform::restrictToOwner(storePath_.parent_path());
        if (!platform::writeFileAtomically(storePath_, text)) {
            return false;
        }
        platform::restrictToOwner(storePath_);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace vellantro::web
