// Key symbol table: letters, digits, F1-F24, modifiers, named and OEM keys, keypad.
#include "hotkey/linux/x11_key_map.h"

#include <X11/keysym.h>

#include "hotkey/hotkey_bindings.h"

namespace vellantro::hotkey {

namespace {

// Translates a key's two X symbols into a Windows virtual-key code and its extended flag.
// mapKeySymbols tries keypad digits first, computes letters, digits and function keys from their
// position in a contiguous symbol range, and searches the table last. A vkey of 0 means no match,
// both between these steps and in the final result.
struct SymbolEntry {
    unsigned long symbol;
    std::uint16_t vkey;
    // Separates keys that share a code: Return and keypad Enter are both 0x0D, and only the latter
    // is extended.
    bool extended;
};

// Windows virtual-key codes with the US layout's punctuation (the OEM codes).
constexpr SymbolEntry kSymbols[] = {
    {XK_BackSpace, 0x08, false},
    {XK_Tab, 0x09, false},
    {XK_ISO_Left_Tab, 0x09, false},
    {XK_Return, 0x0D, false},
    {XK_KP_Enter, 0x0D, true},
    {XK_Pause, 0x13, false},
    {XK_Caps_Lock, 0x14, false},
    {XK_Escape, 0x1B, false},
    {XK_space, 0x20, false},
    {XK_Prior, 0x21, true},
    {XK_Next, 0x22, true},
    {XK_End, 0x23, true},
    {XK_Home, 0x24, true},
    {XK_Left, 0x25, true},
    {XK_Up, 0x26, true},
    {XK_Right, 0x27, true},
    {XK_Down, 0x28, true},
    {XK_Print, 0x2C, true},
    {XK_Insert, 0x2D, true},
    {XK_Delete, 0x2E, true},
    {XK_Super_L, 0x5B, true},
    {XK_Super_R, 0x5C, true},
    {XK_Menu, 0x5D, true},
    // Keypad navigation symbols (Num Lock off on a layout without level-2 digits).
    {XK_KP_Begin, 0x0C, false},
    {XK_KP_Prior, 0x21, false},
    {XK_KP_Next, 0x22, false},
    {XK_KP_End, 0x23, false},
    {XK_KP_Home, 0x24, false},
    {XK_KP_Left, 0x25, false},
    {XK_KP_Up, 0x26, false},
    {XK_KP_Right, 0x27, false},
    {XK_KP_Down, 0x28, false},
    {XK_KP_Insert, 0x2D, false},
    {XK_KP_Delete, 0x2E, false},
    {XK_KP_Multiply, 0x6A, false},
    {XK_KP_Add, 0x6B, false},
    {XK_KP_Separator, 0x6C, false},
    {XK_KP_Subtract, 0x6D, false},
    {XK_KP_Divide, 0x6F, true},
    {XK_Num_Lock, 0x90, false},
    {XK_Scroll_Lock, 0x91, false},
    {XK_Shift_L, 0xA0, false},
    {XK_Shift_R, 0xA1, false},
    {XK_Control_L, 0xA2, false},
    {XK_Control_R, 0xA3, true},
    {XK_Alt_L, 0xA4, false},
    {XK_Meta_L, 0xA4, false},
    {XK_Alt_R, 0xA5, true},
    {XK_Meta_R, 0xA5, true},
    {XK_ISO_Level3_Shift, 0xA5, true},  // AltGr, which Windows reports as right Alt
    {XK_semicolon, 0xBA, false},
    {XK_equal, 0xBB, false},
    {XK_comma, 0xBC, false},
    {XK_minus, 0xBD, false},
    {XK_period, 0xBE, false},
    {XK_slash, 0xBF, false},
    {XK_grave, 0xC0, false},
    {XK_bracketleft, 0xDB, false},
    {XK_backslash, 0xDC, false},
    {XK_bracketright, 0xDD, false},
    {XK_apostrophe, 0xDE, false},
    {XK_less, 0xE2, false},
};

constexpr std::uint16_t kVkNumpad0 = 0x60;
constexpr std::uint16_t kVkDecimal = 0x6E;
constexpr unsigned long kFunctionKeyCount = 24;

// Returns vkey 0 for other symbols, which lets the caller go on to its next test. XK_KP_7 gives
// 0x60 + 7 = 0x67.
MappedKey keypadDigit(unsigned long symbol) {
    if (symbol >= XK_KP_0 && symbol <= XK_KP_9) {
        return {static_cast<std::uint16_t>(kVkNumpad0 + (symbol - XK_KP_0)), false};
    }
    if (symbol == XK_KP_Decimal) {
        return {kVkDecimal, false};
    }
    return {};
}

}  // namespace

MappedKey mapKeySymbols(unsigned long base, unsigned long shifted) {
    if (const MappedKey digit = keypadDigit(base); digit.vkey != 0) {
        return digit;
    }
    // Must run before the table search. A keypad key with XK_KP_Home as base and XK_KP_7 as
    // shifted has to become 0x67, whereas the table would turn its base into 0x24.
    if (const MappedKey digit = keypadDigit(shifted); digit.vkey != 0) {
        return digit;
    }
    if (base >= XK_a && base <= XK_z) {
        // Letter keys use the uppercase ASCII code, so XK_c gives 'A' + 2 = 0x43.
        return {static_cast<std::uint16_t>('A' + (base - XK_a)), false};
    }
    if (base >= XK_A && base <= XK_Z) {
        return {static_cast<std::uint16_t>(base), false};
    }
    if (base >= XK_0 && base <= XK_9) {
        return {static_cast<std::uint16_t>(base), false};
    }
    // The upper bound is exclusive: F24 is offset 23 and the last one accepted. XK_F5 gives kVkF1
    // + 4.
    if (base >= XK_F1 && base < XK_F1 + kFunctionKeyCount) {
        return {static_cast<std::uint16_t>(kVkF1 + (base - XK_F1)), false};
    }
    // Only the base symbol is looked up here; the first match wins, so a symbol should appear in
    // the table once.
    for (const SymbolEntry& entry : kSymbols) {
        if (entry.symbol == base) {
            return {entry.vkey, entry.extended};
        }
    }
    return {};
}

}  // namespace vellantro::hotkey
