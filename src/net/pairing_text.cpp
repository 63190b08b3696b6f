// Label escaping for the pairing question and the log.
#include "net/pairing_text.h"

#include "net/protocol.h"

namespace vellantro::net {

std::string escapePairingLabel(std::string_view label) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(label.size() * 4);
    for (const char c : label) {
        // Plain char may be signed; without this cast a byte such as 0xE9 could be negative and
        // give a wrong index into kHex. Here it becomes \xE9.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\' || b == '"') {
            out += '\\';
            out += c;
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b >= 0x20 && b <= 0x7E) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string displayPairingLabel(std::string_view label) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    std::string out;
    out.reserve(label.size() * 4);
    for (std::size_t i = 0; i < label.size();) {
        const std::size_t start = i;
        char32_t cp = 0;
        // On failure only the first byte is escaped and decoding resumes at the next one, so a
        // stray byte does not swallow the valid text behind it: "\xE9A" is shown as \xE9 followed
        // by A.
        if (!decodeUtf8(label, i, cp)) {
            out += escapePairingLabel(label.substr(start, 1));
            i = start + 1;
        } else if (cp <= 0xFFFF && isForbiddenLabelCodeUnit(static_cast<char16_t>(cp))) {
            out += kReplacement;
        } else {
            // decodeUtf8 has moved i past the character, so this copies its original bytes
            // unchanged.
            out.append(label.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace vellantro::net
