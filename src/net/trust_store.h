// The per-user file of paired phones ("trust/devices.txt") with its in-memory copy, and
// beside it what the user sees of each phone in the studio's Known phones list (its last
// label and when it was last seen, "trust/phones.txt"). Loaded on the host thread at
// start-up; afterwards any thread (network, pairing question, studio) may use it: one
// mutex inside keeps lookups and changes whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/protocol.h"

namespace vellantro::net {

enum class TrustStatus : std::uint8_t { Unknown = 0, Allowed = 1, Blocked = 2, Unavailable = 3 };
enum class TrustState : std::uint8_t { Usable = 0, Corrupt = 1, Unavailable = 2 };

struct TrustEntry {
    std::string identity;                       // 36 characters, hex letters lowercase
    TrustStatus status = TrustStatus::Allowed;  // Allowed or Blocked
};

// One row of the Known phones list.
struct KnownPhone {
    std::string identity;  // lowercase
    TrustStatus status = TrustStatus::Allowed;
    std::string label;                     // bytes as the phone last sent them; may be empty
    std::int64_t lastSeenUnixSeconds = 0;  // 0: not seen since it was recorded
};

inline constexpr std::string_view kTrustFileHeader = "VELLANTRO_TRUST_V1";
inline constexpr std::string_view kPhoneDetailsHeader = "VELLANTRO_PHONES_V1";
inline constexpr std::size_t kMaxTrustEntries = 256;

// Parses the whole file. False (entries emptied) unless it follows the grammar: the
// header line, then 0..256 lines "allow <identity>" / "block <identity>" with distinct
// identities, each ended by LF or CR LF (the last end may be missing), no empty line.
bool parseTrustFile(std::string_view bytes, std::vector<TrustEntry>& entries);

// The file bytes for `entries`: the header and one line per entry, every line ended by LF.
std::string serializeTrustFile(const std::vector<TrustEntry>& entries);

// A–F lowered, everything else kept.
std::string lowerHexIdentity(std::string_view identity);

class TrustStore {
  public:
    // A last-seen time is written to disk at most this often per phone (it is kept in
    // memory at once), so a phone that retries all the time does not keep the disk busy.
    static constexpr std::int64_t kSeenSaveIntervalSeconds = 60;

    // Loads `path`; a missing file is an empty, usable store. A file that breaks the
    // grammar is moved aside (see setAsidePath) and the store starts empty; one that is
    // not a regular file is never opened and leaves the store unavailable. Never throws.
    explicit TrustStore(std::filesystem::path path);

    // "devices.txt" in "trust" in the per-user data folder. Raises std::system_error
    // when the per-user folder cannot be found.
    static std::filesystem::path defaultPath();

    TrustStatus lookup(std::string_view identity) const;

    // Records `identity` as Allowed or Blocked and saves the file atomically. False when
    // the store is not usable, the identity breaks the rule, the status is neither,
    // the store already holds 256 other phones, or saving fails (the entries then stay
    // as they were and the store becomes unavailable).
    bool set(std::string_view identity, TrustStatus status);
    // Removes the phone, so that it is asked about again; false as for set, or when
    // the phone is not known.
    bool forget(std::string_view identity);

    // Remembers the label a known phone sent and when. Unknown identities are ignored;
    // failing to save these details never changes the trust decisions.
    void noteSeen(std::string_view identity, std::string_view label, std::int64_t unixSeconds);

    TrustState state() const;
    std::vector<TrustEntry> entries() const;
    std::vector<KnownPhone> knownPhones() const;
    // Counts every change, so a page can tell when to read the list again.
    std::uint64_t revision() const;
    // Where an unreadable trust file was moved at start-up; empty when none was.
    std::filesystem::path setAsidePath() const;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path detailsPath() const;

  private:
    struct Details {
        std::string label;
        std::int64_t lastSeen = 0;
        std::int64_t savedLastSeen = 0;
    };

    void load();
    void loadDetails();
    bool saveTrust() const;
    bool saveDetails() const;
    bool changeLocked(std::string_view identity, TrustStatus status, bool remove);
    std::size_t indexOf(const std::string& lowered) const;

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::vector<TrustEntry> entries_;
    std::vector<Details> details_;  // parallel to entries_
    TrustState state_ = TrustState::Usable;
    std::uint64_t revision_ = 0;
    std::filesystem::path setAside_;
};

}  // namespace vellantro::net
