// Trust file grammar, loading and atomic saving (host thread at start, then network thread).
#include "net/trust_store.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/owner_only.h"
#include "platform/user_data_folder.h"

namespace vellantro::net {

namespace {

constexpr std::string_view kAllowPrefix = "allow ";
constexpr std::string_view kBlockPrefix = "block ";
constexpr std::size_t kEntryLineBytes = 42;
// The longest file the grammar allows, so a huge file is refused without reading it all.
constexpr std::size_t kMaxTrustFileBytes =
    kTrustFileHeader.size() + 1 + kMaxTrustEntries * (kEntryLineBytes + 1);

}  // namespace

std::string lowerHexIdentity(std::string_view identity) {
    std::string out(identity);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool parseTrustFile(std::string_view bytes, std::vector<TrustEntry>& entries) {
    entries.clear();
    std::vector<TrustEntry> parsed;
    std::size_t at = 0;
    bool first = true;
    while (true) {
        const std::size_t end = bytes.find('\n', at);
        const std::string_view line =
            bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (first) {
            if (line != kTrustFileHeader) {
                return false;
            }
            first = false;
        } else {
            if (line.size() != kEntryLineBytes || parsed.size() >= kMaxTrustEntries) {
                return false;
            }
            const std::string_view prefix = line.substr(0, kAllowPrefix.size());
            const std::string_view identity = line.substr(kAllowPrefix.size());
            if ((prefix != kAllowPrefix && prefix != kBlockPrefix) || !isValidIdentity(identity)) {
                return false;
            }
            TrustEntry entry{lowerHexIdentity(identity),
                             prefix == kAllowPrefix ? TrustStatus::Allowed : TrustStatus::Blocked};
            if (std::any_of(parsed.begin(), parsed.end(),
                            [&](const TrustEntry& e) { return e.identity == entry.identity; })) {
                return false;
            }
            parsed.push_back(std::move(entry));
        }
        if (end == std::string_view::npos || end + 1 == bytes.size()) {
            break;  // end of file, with or without a final LF
        }
        at = end + 1;
    }
    entries = std::move(parsed);
    return true;
}

std::string serializeTrustFile(const std::vector<TrustEntry>& entries) {
    std::string out(kTrustFileHeader);
    out += '\n';
    for (const TrustEntry& e : entries) {
        out += e.status == TrustStatus::Allowed ? kAllowPrefix : kBlockPrefix;
        out += e.identity;
        out += '\n';
    }
    return out;
}

TrustStore::TrustStore(std::filesystem::path path) : path_(std::move(path)) {
    try {
        load();
    } catch (const std::exception&) {
        entries_.clear();
        state_ = TrustState::Unavailable;
    }
}

std::filesystem::path TrustStore::defaultPath() {
    return platform::userDataFolder() / "trust" / "devices.txt";
}

void TrustStore::load() {
    entries_.clear();
    std::string bytes;
    const platform::BoundedRead read = platform::readBoundedFile(path_, kMaxTrustFileBytes, bytes);
    if (read == platform::BoundedRead::Missing) {
        state_ = TrustState::Usable;
        return;
    }
    if (read == platform::BoundedRead::Unreadable) {
        state_ = TrustState::Unavailable;
        return;
    }
    if (read == platform::BoundedRead::TooLarge || !parseTrustFile(bytes, entries_)) {
        entries_.clear();
        state_ = TrustState::Corrupt;
        return;
    }
    state_ = TrustState::Usable;
}

TrustStatus TrustStore::lookup(std::string_view identity) const {
    if (state_ != TrustState::Usable || !isValidIdentity(identity)) {
        return TrustStatus::Unavailable;
    }
    const std::string lowered = lowerHexIdentity(identity);
    for (const TrustEntry& e : entries_) {
        if (e.identity == lowered) {
            return e.status;
        }
    }
    return TrustStatus::Unknown;
}

bool TrustStore::set(std::string_view identity, TrustStatus status) {
    if (state_ != TrustState::Usable || !isValidIdentity(identity) ||
        (status != TrustStatus::Allowed && status != TrustStatus::Blocked)) {
        return false;
    }
    const std::string lowered = lowerHexIdentity(identity);
    const std::vector<TrustEntry> previous = entries_;
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const TrustEntry& e) { return e.identity == lowered; });
    if (found != entries_.end()) {
        found->status = status;
    } else if (entries_.size() < kMaxTrustEntries) {
        entries_.push_back(TrustEntry{lowered, status});
    } else {
        return false;
    }
    if (!save()) {
        entries_ = previous;
        state_ = TrustState::Unavailable;
        return false;
    }
    return true;
}

bool TrustStore::save() const {
    // Runs on the network thread: a folder that cannot be made or kept private is a
    // failed save, never an exception that would end the thread.
    try {
        const std::filesystem::path folder = path_.parent_path();
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
            platform::restrictToOwner(folder);
        }
    } catch (const std::exception&) {
        return false;
    }
    return platform::writeFileAtomically(path_, serializeTrustFile(entries_));
}

}  // namespace vellantro::net
