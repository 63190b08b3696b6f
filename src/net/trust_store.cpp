// Trust file grammar, loading, moving an unreadable file aside, atomic saving, and the
// phone details file beside it (any thread, under the store's mutex).
#include "net/trust_store.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/owner_only.h"
#include "platform/user_data_folder.h"

namespace vellantro::net {

namespace {

// Keeps one allow or block decision per phone in memory and mirrors it to a small text file, with
// labels and last-seen times in a second file. Construction reads the trust file first, because
// the details are matched against entries already loaded. Lookups and changes then hold the mutex
// while they use entries_ and details_, where one index means the same phone in both. A decision
// is changed in memory, written out whole, and undone if that write fails. Losing the details
// costs only labels and times, whereas a state other than Usable makes lookup answer Unavailable.
constexpr std::string_view kAllowPrefix = "allow ";
constexpr std::string_view kBlockPrefix = "block ";
// 6 prefix bytes plus a 36-character identity. Both prefixes have the same length, which lets the
// parser cut an entry line at one fixed place.
constexpr std::size_t kEntryLineBytes = 42;
// The longest file the grammar allows (CR LF line ends included), so a huge file is
// refused without reading it all.
constexpr std::size_t kMaxTrustFileBytes =
    kTrustFileHeader.size() + 2 + kMaxTrustEntries * (kEntryLineBytes + 2);
// identity, space, last seen (up to 20 digits), space, label as hex, CR LF.
constexpr std::size_t kMaxDetailsLineBytes = kIdentityLength + 1 + 20 + 1 + 2 * kMaxLabelBytes + 2;
constexpr std::size_t kMaxDetailsFileBytes =
    kPhoneDetailsHeader.size() + 2 + kMaxTrustEntries * kMaxDetailsLineBytes;
constexpr int kMaxSetAsideNames = 100;

// Splits `bytes` at each LF (so text ending in LF has an empty last line); a CR before
// the LF belongs to the line end. Calls `line` for each; stops and returns false as
// soon as it does.
template <class LineFn>
bool forEachLine(std::string_view bytes, LineFn&& line) {
    std::size_t at = 0;
    while (true) {
        const std::size_t end = bytes.find('\n', at);
        std::string_view text =
            bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // A CR at the very end of the text, with no LF after it, stays part of the line.
        if (end != std::string_view::npos && !text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (!line(text)) {
            return false;
        }
        // With "a\nb" the second pass finds no LF, hands over "b" and ends here. Empty input still
        // yields one empty line.
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return true;
}

// Takes lowercase digits only, which is what saveDetails writes: 'c' gives 12, while 'C' gives -1
// and makes loadDetails skip that line.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool ensureFolder(const std::filesystem::path& file) {
    // Called on whichever thread changes the store: a folder that cannot be made or kept
    // private is a failed save, never an exception.
    try {
        const std::filesystem::path folder = file.parent_path();
        // A bare file name has no parent part, so there is no folder to make or restrict.
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
            platform::restrictToOwner(folder);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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
    // Entries are collected here and handed over only at the end, so a bad line halfway through
    // cannot leave the caller with part of a list.
    std::vector<TrustEntry> parsed;
    bool first = true;
    // A final line end leaves nothing after it: that is not an empty line.
    if (bytes.ends_with("\r\n")) {
        bytes.remove_suffix(2);
    } else if (bytes.ends_with('\n')) {
        bytes.remove_suffix(1);
    }
    const bool ok = forEachLine(bytes, [&](std::string_view line) {
        // A zero-length file arrives as one empty line, which is not the header, so it is refused
        // rather than read as an empty list.
        if (first) {
            first = false;
            return line == kTrustFileHeader;
        }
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
        // Compared after lowering, so two identities that differ only in the case of their hex
        // letters are duplicates. A repeat refuses the whole file even when both lines carry the
        // same status.
        if (std::any_of(parsed.begin(), parsed.end(),
                        [&](const TrustEntry& e) { return e.identity == entry.identity; })) {
            return false;
        }
        parsed.push_back(std::move(entry));
        return true;
    });
    if (!ok) {
        return false;
    }
    entries = std::move(parsed);
    return true;
}

std::string serializeTrustFile(const std::vector<TrustEntry>& entries) {
    std::string out(kTrustFileHeader);
    out += '\n';
    // Identities are written unchecked: they must already be valid and lowercase, as
    // parseTrustFile and changeLocked leave them.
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
    // Must come before loadDetails, which writes by entry index, and is done in every state so
    // that both vectors have the same length.
    details_.assign(entries_.size(), Details{});
    if (state_ == TrustState::Usable) {
        try {
            loadDetails();
        } catch (const std::exception&) {
            // Drops details read before the exception. The store stays Usable because no trust
            // decision depends on them.
            details_.assign(entries_.size(), Details{});
        }
    }
}

std::filesystem::path TrustStore::defaultPath() {
    return platform::userDataFolder() / "trust" / "devices.txt";
}

std::filesystem::path TrustStore::detailsPath() const {
    return path_.parent_path() / "phones.txt";
}

void TrustStore::load() {
    entries_.clear();
    std::string bytes;
    const platform::BoundedRead read = platform::readBoundedFile(path_, kMaxTrustFileBytes, bytes);
    if (read == platform::BoundedRead::Missing) {
        state_ = TrustState::Usable;
        return;
    }
    // Includes what is not a regular file (a FIFO, a device): never opened.
    if (read == platform::BoundedRead::Unreadable) {
        state_ = TrustState::Unavailable;
        return;
    }
    if (read == platform::BoundedRead::Read && parseTrustFile(bytes, entries_)) {
        state_ = TrustState::Usable;
        return;
    }
    // Unreadable: kept for the user under a new name, and the store starts empty, so the
    // phones are asked about again rather than all refused for good.
    entries_.clear();
    // Holds unless the rename below succeeds. While Corrupt, changeLocked refuses every change, so
    // no save can overwrite the file the user may want back.
    state_ = TrustState::Corrupt;
    std::error_code ec;
    // Takes the first free number, so earlier files survive: with 1 and 2 present, this one
    // becomes 3. Only one rename is tried; if it fails, or all 100 names are taken, the store
    // stays Corrupt.
    for (int n = 1; n <= kMaxSetAsideNames; ++n) {
        std::filesystem::path aside = path_;
        aside += ".unreadable-" + std::to_string(n);
        // A name that cannot be checked is treated as taken, since a rename could replace a file
        // already there.
        if (std::filesystem::exists(aside, ec) || ec) {
            continue;
        }
        std::filesystem::rename(path_, aside, ec);
        if (!ec) {
            setAside_ = aside;
            state_ = TrustState::Usable;
        }
        return;
    }
}

void TrustStore::loadDetails() {
    std::string bytes;
    if (platform::readBoundedFile(detailsPath(), kMaxDetailsFileBytes, bytes) !=
        platform::BoundedRead::Read) {
        return;
    }
    // Only a convenience: a line that does not read is skipped, never an error.
    bool first = true;
    forEachLine(bytes, [&](std::string_view line) {
        if (first) {
            first = false;
            // A different header ends the walk at once, leaving every phone with default details.
            return line == kPhoneDetailsHeader;
        }
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 =
            space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
        // Also passes over the empty last line that follows the file's final LF.
        if (space2 == std::string_view::npos) {
            return true;
        }
        const std::size_t index = indexOf(lowerHexIdentity(line.substr(0, space1)));
        std::int64_t seen = 0;
        const std::string_view digits = line.substr(space1 + 1, space2 - space1 - 1);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), seen);
        const std::string_view hex = line.substr(space2 + 1);
        // Skips phones without a trust entry and numbers that are not digits to the end: "12x"
        // parses as 12 but stops before the x. An empty label is accepted.
        if (index == entries_.size() || error != std::errc{} ||
            end != digits.data() + digits.size() || hex.size() % 2 != 0 ||
            hex.size() > 2 * kMaxLabelBytes) {
            return true;
        }
        std::string label;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexValue(hex[i]);
            const int low = hexValue(hex[i + 1]);
            if (high < 0 || low < 0) {
                return true;
            }
            // Two digits make one byte: "48" gives 4 * 16 + 8 = 72, the letter H.
            label += static_cast<char>(high * 16 + low);
        }
        // Reached only when the whole line has been read. Both times start equal, so noteSeen
        // measures its save interval from the time on disk. A later line for the same phone
        // replaces an earlier one.
        details_[index] = Details{std::move(label), seen, seen};
        return true;
    });
}

// Gives entries_.size() when nothing matches, so callers must test for that before indexing. The
// argument must be lowercase already and, once construction is over, the mutex must be held.
std::size_t TrustStore::indexOf(const std::string& lowered) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const TrustEntry& e) { return e.identity == lowered; });
    return static_cast<std::size_t>(found - entries_.begin());
}

TrustStatus TrustStore::lookup(std::string_view identity) const {
    std::lock_guard lock(mutex_);
    // A malformed identity also gets Unavailable, which keeps it apart from Unknown, the answer
    // for a valid phone with no entry.
    if (state_ != TrustState::Usable || !isValidIdentity(identity)) {
        return TrustStatus::Unavailable;
    }
    const std::size_t index = indexOf(lowerHexIdentity(identity));
    return index == entries_.size() ? TrustStatus::Unknown : entries_[index].status;
}

bool TrustStore::set(std::string_view identity, TrustStatus status) {
    if (status != TrustStatus::Allowed && status != TrustStatus::Blocked) {
        return false;
    }
    std::lock_guard lock(mutex_);
    return changeLocked(identity, status, false);
}

bool TrustStore::forget(std::string_view identity) {
    std::lock_guard lock(mutex_);
    return changeLocked(identity, TrustStatus::Unknown, true);
}

// Shared body of set and forget, which already hold the mutex; locking again here would deadlock.
// When remove is true, status is ignored.
bool TrustStore::changeLocked(std::string_view identity, TrustStatus status, bool remove) {
    if (state_ != TrustState::Usable || !isValidIdentity(identity)) {
        return false;
    }
    const std::string lowered = lowerHexIdentity(identity);
    // Both vectors are copied before any edit, so a failed save can restore them together and keep
    // their indexes matched.
    const std::vector<TrustEntry> previous = entries_;
    const std::vector<Details> previousDetails = details_;
    const std::size_t index = indexOf(lowered);
    if (remove) {
        if (index == entries_.size()) {
            return false;
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
        details_.erase(details_.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (index != entries_.size()) {
        // Changing a known phone needs no free slot, so this still works with all 256 entries in
        // use.
        entries_[index].status = status;
    } else if (entries_.size() < kMaxTrustEntries) {
        entries_.push_back(TrustEntry{lowered, status});
        details_.push_back(Details{});
    } else {
        return false;
    }
    if (!saveTrust()) {
        entries_ = previous;
        details_ = previousDetails;
        state_ = TrustState::Unavailable;
        // The entries are back as they were, but the state has changed, so readers that watch the
        // revision must still notice.
        ++revision_;
        return false;
    }
    // Runs only after the trust file is saved, and its result is ignored: the decision is already
    // gone from disk whether or not the label is.
    if (remove) {
        saveDetails();  // a forgotten phone's label leaves the disk too
    }
    ++revision_;
    return true;
}

void TrustStore::noteSeen(std::string_view identity, std::string_view label,
                          std::int64_t unixSeconds) {
    std::lock_guard lock(mutex_);
    if (state_ != TrustState::Usable || !isValidIdentity(identity) ||
        label.size() > kMaxLabelBytes) {
        return;
    }
    const std::size_t index = indexOf(lowerHexIdentity(identity));
    if (index == entries_.size()) {
        return;
    }
    Details& d = details_[index];
    const bool labelChanged = d.label != label;
    d.label = std::string(label);
    d.lastSeen = unixSeconds;
    ++revision_;
    // With 1000 saved, a sighting at 1030 stays in memory and one at 1060 is written. A time
    // earlier than the saved one is written at once; otherwise a clock set back would hold up
    // saves until it caught up.
    if (labelChanged || unixSeconds - d.savedLastSeen >= kSeenSaveIntervalSeconds ||
        unixSeconds < d.savedLastSeen) {
        d.savedLastSeen = unixSeconds;
        saveDetails();
    }
}

TrustState TrustStore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<TrustEntry> TrustStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<KnownPhone> TrustStore::knownPhones() const {
    std::lock_guard lock(mutex_);
    std::vector<KnownPhone> phones;
    phones.reserve(entries_.size());
    // One lock covers the whole loop, so no row can pair an identity with another phone's details.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        phones.push_back(KnownPhone{entries_[i].identity, entries_[i].status, details_[i].label,
                                    details_[i].lastSeen});
    }
    return phones;
}

std::uint64_t TrustStore::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

std::filesystem::path TrustStore::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

bool TrustStore::saveTrust() const {
    return ensureFolder(path_) &&
           platform::writeFileAtomically(path_, serializeTrustFile(entries_));
}

bool TrustStore::saveDetails() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kPhoneDetailsHeader);
    out += '\n';
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        out += entries_[i].identity;
        out += ' ';
        out += std::to_string(details_[i].lastSeen);
        out += ' ';
        // Hex keeps spaces and line ends inside a label from being taken for separators when the
        // file is read back.
        for (const char c : details_[i].label) {
            // Unsigned, because a negative char would give a negative index into kHex. Byte 0xC3
            // becomes "c3".
            const auto b = static_cast<unsigned char>(c);
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
        out += '\n';
    }
    // Both files share a parent folder, so preparing it for path_ serves the details file too.
    return ensureFolder(path_) && platform::writeFileAtomically(detailsPath(), out);
}

}  // namespace vellantro::net
