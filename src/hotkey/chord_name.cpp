// Key labels by virtual-key code and the joined chord text.
#include "hotkey/chord_name.h"

#include <array>
#include <cstdio>

namespace vellantro::hotkey {
namespace {

// Turns virtual-key codes into screen text. chordName writes the prefixes of the set modifier bits
// and lets keyName finish with the key itself. keyName computes letters, digits, function keys and
// numpad digits from their codes, looks the rest up in a table and falls back to the hexadecimal
// code, so the result is never empty.
struct NamedKey {
    std::uint16_t vkey;
    const char* name;
};

// The size must match the number of rows: a missing row would leave a zero entry whose null name
// keyName would turn into a string for code 0.
constexpr std::array<NamedKey, 42> kNamedKeys = {{
    {0x08, "Backspace"},   {0x09, "Tab"},       {0x0D, "Enter"},       {0x13, "Pause"},
    {0x14, "Caps Lock"},   {0x1B, "Esc"},       {0x20, "Space"},       {0x21, "Page Up"},
    {0x22, "Page Down"},   {0x23, "End"},       {0x24, "Home"},        {0x25, "Left"},
    {0x26, "Up"},          {0x27, "Right"},     {0x28, "Down"},        {0x2C, "Print Screen"},
    {0x2D, "Insert"},      {0x2E, "Delete"},    {0x5D, "Menu"},        {0x6A, "Num *"},
    {0x6B, "Num +"},       {0x6C, "Num ,"},     {0x6D, "Num -"},       {0x6E, "Num ."},
    {0x6F, "Num /"},       {0x90, "Num Lock"},  {0x91, "Scroll Lock"}, {0xBA, ";"},
    {0xBB, "="},           {0xBC, ","},         {0xBD, "-"},           {0xBE, "."},
    {0xBF, "/"},           {0xC0, "`"},         {0xDB, "["},           {0xDC, "\\"},
    {0xDD, "]"},           {0xDE, "'"},         {0xE2, "<"},           {0xAD, "Mute"},
    {0xAE, "Volume Down"}, {0xAF, "Volume Up"},
}};

}  // namespace

std::string keyName(std::uint16_t vkey) {
    if ((vkey >= '0' && vkey <= '9') || (vkey >= 'A' && vkey <= 'Z')) {
        return std::string(1, static_cast<char>(vkey));
    }
    // Appending, not "literal" + string: GCC 12 warns falsely (-Wrestrict) on the latter.
    if (vkey >= kVkF1 && vkey <= kVkF24) {
        // Code 0x74 gives 0x74 - 0x70 + 1 = 5, so "F5".
        return std::string("F").append(std::to_string(vkey - kVkF1 + 1));
    }
    constexpr std::uint16_t kVkNumpad0 = 0x60;
    if (vkey >= kVkNumpad0 && vkey <= kVkNumpad0 + 9) {
        return std::string("Num ").append(std::to_string(vkey - kVkNumpad0));
    }
    for (const NamedKey& key : kNamedKeys) {
        if (key.vkey == vkey) {
            return key.name;
        }
    }
    // The longest text, "Key 0xFFFF", needs 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "Key 0x%02X", static_cast<unsigned>(vkey));
    return text;
}

std::string chordName(HotkeyChord chord) {
    std::string text;
    // Bits outside the four tested below add nothing to the text.
    const auto add = [&text](std::uint16_t bit, std::uint16_t modifiers, const char* name) {
        if ((modifiers & bit) != 0) {
            text += name;
            text += '+';
        }
    };
    add(kModifierCtrl, chord.modifiers, "Ctrl");
    add(kModifierAlt, chord.modifiers, "Alt");
    add(kModifierShift, chord.modifiers, "Shift");
    add(kModifierWin, chord.modifiers, "Win");
    return text + keyName(chord.key);
}

}  // namespace vellantro::hotkey
