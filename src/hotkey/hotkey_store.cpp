// Reading and writing "hotkeys.txt"; main thread only.
#include "hotkey/hotkey_store.h"

#include <system_error>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"
#include "platform/user_data_folder.h"

namespace vellantro::hotkey {

namespace {

// Turns hotkey bindings into a small text file and back. Construction loads the file through a
// size-capped read, parse checks it line by line, and the outcome becomes the state that
// bindings() consults before it hands out a copy. Saving runs the other way, through format and an
// atomic write, and the copy in memory changes only once that write has succeeded. format and
// parse must stay in step, since one rejected line discards the whole file.
constexpr std::size_t kBindLineLength = 16;
constexpr std::string_view kBindPrefix = "bind ";
constexpr std::string_view kPadPrefix = "pad ";

// Lowercase digits are accepted too, although appendHex4 writes uppercase; -1 marks a character
// that is no hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Four hex digits; false on any other character.
bool parseHex4(std::string_view digits, std::uint16_t& value) {
    unsigned result = 0;
    for (char c : digits) {
        const int v = hexValue(c);
        if (v < 0) {
            return false;
        }
        // Each digit shifts the earlier ones up by four bits: "0070" runs 0, 0, 7, 112. Four
        // digits reach at most 0xFFFF, so the narrowing below loses nothing.
        result = result * 16 + static_cast<unsigned>(v);
    }
    value = static_cast<std::uint16_t>(result);
    return true;
}

void appendHex4(std::string& out, std::uint16_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    // Highest digit first and zeros kept, so 0x70 becomes "0070" and the line length stays fixed.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The action of a "bind A" or "pad NN" line's head, or 0 when it is neither.
std::uint8_t lineAction(std::string_view line, bool padsAllowed) {
    // The indexing up to line[6] is unchecked and relies on parseBindLine having tested the length
    // first.
    if (line.substr(0, kBindPrefix.size()) == kBindPrefix) {
        return line[5] >= '1' && line[5] <= '5' && line[6] == ' '
                   ? static_cast<std::uint8_t>(line[5] - '0')
                   : 0;
    }
    if (!padsAllowed || line.substr(0, kPadPrefix.size()) != kPadPrefix || !isDigit(line[4]) ||
        !isDigit(line[5]) || line[6] != ' ') {
        return 0;
    }
    // Pads count from 1 in the file but from 0 in padAction: "07" gives 7 and then padAction(6),
    // while "00" and numbers above kPadActions give 0.
    const int pad = (line[4] - '0') * 10 + (line[5] - '0');
    return pad >= 1 && pad <= static_cast<int>(kPadActions) ? padAction(pad - 1) : 0;
}

// One "bind A KKKK MMMM" or "pad NN KKKK MMMM" line into `bindings`; false when it
// breaks a rule.
bool parseBindLine(std::string_view line, HotkeyBindings& bindings, bool padsAllowed) {
    // Both forms are 16 characters long, with the key at 7 to 10 and the modifiers at 12 to 15.
    // The length test must come first, because it makes the fixed offsets valid.
    if (line.size() != kBindLineLength || line[11] != ' ') {
        return false;
    }
    const std::uint8_t action = lineAction(line, padsAllowed);
    if (action == 0) {
        return false;
    }
    HotkeyChord chord;
    // Modifiers use only the low four bits: "000F" passes, "0010" is 16 and fails.
    if (!parseHex4(line.substr(7, 4), chord.key) ||
        !parseHex4(line.substr(12, 4), chord.modifiers) || chord.modifiers >= 16) {
        return false;
    }
    HotkeyChord existing;
    // A second line for the same action is refused, even when it repeats the same chord.
    if (bindings.lookup(action, existing)) {
        return false;
    }
    return bindings.assign(action, chord).code == AssignCode::Assigned;
}

}  // namespace

HotkeyStore::HotkeyStore(std::filesystem::path path) : path_(std::move(path)) {
    try {
        load();
    } catch (...) {
        // An exception can arrive after some lines were stored, so those are dropped.
        bindings_.clear();
        state_ = HotkeyStoreState::Unavailable;
    }
}

std::filesystem::path HotkeyStore::defaultPath() {
    return platform::userDataFolder() / "config" / "hotkeys.txt";
}

void HotkeyStore::load() {
    bindings_.clear();
    std::string text;
    switch (platform::readBoundedFile(path_, kMaxHotkeyFileBytes, text)) {
        case platform::BoundedRead::Missing:
            state_ = HotkeyStoreState::Clean;
            return;
        case platform::BoundedRead::TooLarge:
            state_ = HotkeyStoreState::Corrupt;
            return;
        case platform::BoundedRead::Unreadable:
            state_ = HotkeyStoreState::Unavailable;
            return;
        case platform::BoundedRead::Read:
            break;
    }
    state_ = parse(text, bindings_) ? HotkeyStoreState::Clean : HotkeyStoreState::Corrupt;
}

bool HotkeyStore::parse(std::string_view text, HotkeyBindings& out) {
    out.clear();
    // The empty test has to precede back(). Requiring the final LF also refuses a file cut off in
    // the middle of a line.
    if (text.empty() || text.size() > kMaxHotkeyFileBytes || text.back() != '\n') {
        return false;
    }
    // Without its final LF the text ends exactly at the last line. A blank line at the end still
    // remains as an empty line and fails the length check.
    std::string_view rest = text.substr(0, text.size() - 1);
    bool header = true;
    bool padsAllowed = false;
    while (true) {
        const std::size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        if (header) {
            // Decided once by the header and kept for the lines that follow.
            padsAllowed = line == kHotkeyFileHeaderWithPads;
        }
        const bool ok = header ? line == kHotkeyFileHeader || padsAllowed
                               : parseBindLine(line, out, padsAllowed);
        if (!ok) {
            // Earlier lines may already be in `out`; clearing keeps a partial set from reaching
            // the caller.
            out.clear();
            return false;
        }
        header = false;
        if (lf == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(lf + 1);
    }
}

std::string HotkeyStore::format(const HotkeyBindings& bindings) {
    // The header comes first in the text but depends on all bindings, hence a separate pass before
    // any line is written.
    bool anyPad = false;
    for (std::size_t i = 0; i < bindings.count(); ++i) {
        anyPad = anyPad || isPadAction(bindings.entry(i).action);
    }
    std::string text(anyPad ? kHotkeyFileHeaderWithPads : kHotkeyFileHeader);
    text += '\n';
    for (std::size_t i = 0; i < bindings.count(); ++i) {
        const HotkeyBinding& b = bindings.entry(i);
        if (isPadAction(b.action)) {
            // Back to the file's count from 1, always two digits: index 6 becomes 7 and is written
            // "07".
            const std::size_t pad = padOfAction(b.action) + 1;
            text += kPadPrefix;
            text += static_cast<char>('0' + pad / 10);
            text += static_cast<char>('0' + pad % 10);
        } else {
            text += kBindPrefix;
            text += static_cast<char>('0' + b.action);
        }
        text += ' ';
        appendHex4(text, b.chord.key);
        text += ' ';
        appendHex4(text, b.chord.modifiers);
        text += '\n';
    }
    return text;
}

bool HotkeyStore::bindings(HotkeyBindings& out) const {
    if (state_ != HotkeyStoreState::Clean) {
        return false;
    }
    out = bindings_;
    return true;
}

bool HotkeyStore::save(const HotkeyBindings& bindings) {
    bool saved = false;
    try {
        std::error_code ec;
        // A missing folder shows up as a failed open below.
        std::filesystem::create_directories(path_.parent_path(), ec);
        // Clears whatever already sits at the temporary path. The error code is ignored because
        // only the write's result decides.
        std::filesystem::remove(platform::temporaryPathFor(path_), ec);
        saved = platform::writeFileAtomically(path_, format(bindings));
    } catch (...) {
        saved = false;
    }
    if (!saved) {
        // bindings_ keeps its old content, but bindings() refuses to hand it out until a later
        // save succeeds.
        state_ = HotkeyStoreState::Unavailable;
        return false;
    }
    bindings_ = bindings;
    state_ = HotkeyStoreState::Clean;
    return true;
}

}  // namespace vellantro::hotkey
