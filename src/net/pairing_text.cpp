// Label escaping for the pairing question and the log.
#include "net/pairing_text.h"

namespace vellantro::net {

std::string escapePairingLabel(std::string_view label) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(label.size() * 4);
    for (const char c : label) {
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

}  // namespace vellantro::net
