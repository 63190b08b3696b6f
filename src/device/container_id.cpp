// Container id conversions between GUID values, text and the 16-byte form.
#include "device/container_id.h"

namespace vellantro::device {
namespace {

// Brings the text and GUID forms of an id to one byte order, so that ids from either source
// compare equal. Malformed text gives the zero id instead of an error, and a caller cannot tell
// that apart from a genuine zero id.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr std::size_t kGuidTextLength = 36;

}  // namespace

ContainerId containerIdFromText(std::string_view text) {
    // Braces come off only as a pair; text with a single brace keeps 37 characters and fails the
    // length test below.
    if (text.size() == kGuidTextLength + 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, kGuidTextLength);
    }
    if (text.size() != kGuidTextLength) {
        return kZeroContainerId;
    }
    ContainerId id{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < kGuidTextLength;) {
        // The dashes split the text into runs of 8, 4, 4, 4 and 12 digits. All are even, so a
        // digit pair never straddles a dash.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return kZeroContainerId;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = i + 1 < kGuidTextLength ? hexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0 || byte >= id.size()) {
            return kZeroContainerId;
        }
        // For example, "A3" gives 10 * 16 + 3 = 163, or 0xA3.
        id[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return byte == id.size() ? id : kZeroContainerId;
}

ContainerId containerIdFromGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                                const std::uint8_t (&data4)[8]) {
    ContainerId id{};
    // Shifts give the same bytes whatever the machine's byte order: 0x12345678 becomes 12 34 56
    // 78.
    id[0] = static_cast<std::uint8_t>(data1 >> 24);
    id[1] = static_cast<std::uint8_t>(data1 >> 16);
    id[2] = static_cast<std::uint8_t>(data1 >> 8);
    id[3] = static_cast<std::uint8_t>(data1);
    id[4] = static_cast<std::uint8_t>(data2 >> 8);
    id[5] = static_cast<std::uint8_t>(data2);
    id[6] = static_cast<std::uint8_t>(data3 >> 8);
    id[7] = static_cast<std::uint8_t>(data3);
    for (int i = 0; i < 8; ++i) {
        id[8 + i] = data4[i];
    }
    return id;
}

std::string containerIdToText(const ContainerId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Dashes before these bytes restore the grouping that containerIdFromText expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kDigits[id[i] >> 4];
        text += kDigits[id[i] & 0x0F];
    }
    text += '}';
    return text;
}

}  // namespace vellantro::device
