// Who may stream from a browser: one one-time pairing token at a time (128 random
// bits, valid five minutes, one use), and the browsers it admitted, each known by a
// random 256-bit key of which only the SHA-256 is kept, in an owner-only file. Any
// thread; one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vellantro::web {

enum class BrowserAdmission : std::uint8_t {
    Admitted = 0,     // a valid token (a new key is handed out) or a known key
    UnknownKey = 1,   // no browser with this key
    BadToken = 2,     // not the current token, already used, or expired
    Malformed = 3,    // neither a token nor a key of the expected form
    StoreFailed = 4,  // the token was good but the new browser could not be stored
};

[[nodiscard]] const char* browserAdmissionName(BrowserAdmission result);

struct KnownBrowser {
    std::string keyHash;        // SHA-256 of the key, lowercase hex
    std::string label;          // from the browser, printable ASCII, at most kMaxLabelBytes
    std::int64_t lastSeen = 0;  // seconds since the epoch
};

class BrowserPairing {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kTokenLifetime = std::chrono::minutes(5);
    static constexpr std::size_t kTokenHexChars = 32;
    static constexpr std::size_t kKeyHexChars = 64;
    static constexpr std::size_t kMaxLabelBytes = 48;
    static constexpr std::size_t kMaxBrowsers = 32;

    // `storePath` holds the known browsers ("trust/browsers" in the per-user folder);
    // a missing or unreadable file means none. A token lives `tokenLifetime`.
    explicit BrowserPairing(std::filesystem::path storePath,
                            Clock::duration tokenLifetime = kTokenLifetime);

    // The current token, made anew when there is none, it was used or it expired.
    std::string currentToken(Clock::time_point now, Clock::duration& remaining);
    // Drops the current token; the next currentToken makes a new one.
    void renewToken();

    // With a token: uses it up and fills `newKey` with the key the browser keeps.
    BrowserAdmission admitToken(const std::string& token, const std::string& label,
                                Clock::time_point now, std::string& newKey);
    BrowserAdmission admitKey(const std::string& key, const std::string& label);

    std::vector<KnownBrowser> knownBrowsers() const;
    // Removes the browser with this key hash; false when there is none or the file
    // could not be written (it then stays known).
    bool forget(const std::string& keyHash);

  private:
    // Writes `browsers` as the store file; the mutex is held.
    bool saveLocked(const std::vector<KnownBrowser>& browsers) const;

    const std::filesystem::path storePath_;
    const Clock::duration tokenLifetime_;
    mutable std::mutex mutex_;
    std::string token_;
    Clock::time_point tokenExpiry_{};
    std::vector<KnownBrowser> browsers_;
};

// The store file's lines "<key hash> <last seen> <label>": lines that break the form and
// repeated hashes are left out, labels cleaned, at most kMaxBrowsers kept.
std::vector<KnownBrowser> parseKnownBrowsers(std::string_view text);
std::string serializeKnownBrowsers(const std::vector<KnownBrowser>& browsers);

// Lowercase hex of `count` random bytes; throws std::runtime_error when the system
// has no randomness to give.
std::string randomHex(std::size_t count);
// SHA-256 of `text` as lowercase hex.
std::string sha256Hex(const std::string& text);

}  // namespace vellantro::web
