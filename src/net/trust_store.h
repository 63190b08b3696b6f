// The per-user file of paired phones ("trust/devices.txt") and its in-memory copy.
// Loaded by the host thread at start-up, then used only on the network thread, so it
// has no lock. Once corrupt or unavailable it refuses everything for the rest of the run.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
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

inline constexpr std::string_view kTrustFileHeader = "VELLANTRO_TRUST_V1";
inline constexpr std::size_t kMaxTrustEntries = 256;

// Parses the whole file. False (entries emptied) unless it follows the grammar: the
// header line, then 0..256 lines "allow <identity>" / "block <identity>" with distinct
// identities, each ended by LF (the last LF may be missing), no CR, no empty line.
bool parseTrustFile(std::string_view bytes, std::vector<TrustEntry>& entries);

// The file bytes for `entries`: the header and one line per entry, every line ended by LF.
std::string serializeTrustFile(const std::vector<TrustEntry>& entries);

// A–F lowered, everything else kept.
std::string lowerHexIdentity(std::string_view identity);

class TrustStore {
  public:
    // Loads `path`; a missing file is an empty, usable store. Never throws.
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

    TrustState state() const { return state_; }
    const std::vector<TrustEntry>& entries() const { return entries_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    void load();
    bool save() const;

    std::filesystem::path path_;
    std::vector<TrustEntry> entries_;
    TrustState state_ = TrustState::Usable;
};

}  // namespace vellantro::net
