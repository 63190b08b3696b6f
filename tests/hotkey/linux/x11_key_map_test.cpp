// X key symbols map to the same virtual-key codes hotkeys.txt uses on Windows.
#include "hotkey/linux/x11_key_map.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace vellantro::hotkey {
namespace {

constexpr unsigned long kNone = 0;  // no symbol at that level

// One key as X describes it, by its symbols without and with Shift, and the expected Windows view
// of it. A vkey of 0 means the key has no mapping. The extended flag separates keys that share a
// code, such as Return and keypad Enter, both 0x0D.
struct SymbolCase {
    unsigned long base;
    unsigned long shifted;
    std::uint16_t vkey;
    bool extended;
};

// The unshifted symbol normally decides: XK_less gives 0xE2 as a base, but as the shifted symbol
// of the comma key it leaves 0xBC alone. Keypad keys are the exception. XK_KP_End with XK_KP_1
// above it gives 0x61, the numpad digit, while XK_KP_Home with nothing above it falls back to
// Home, 0x24, without the extended flag that the separate Home key has. F-keys count up from 0x70,
// so F24 is 0x87, and F25 has no code.
TEST(X11KeyMap, SymbolsMapToVirtualKeys) {
    const SymbolCase cases[] = {
        {XK_a, XK_A, 'A', false},
        {XK_z, XK_Z, 'Z', false},
        {XK_M, kNone, 'M', false},
        {XK_0, XK_parenright, '0', false},
        {XK_9, XK_parenleft, '9', false},
        {XK_F1, kNone, 0x70, false},
        {XK_F12, kNone, 0x7B, false},
        {XK_F24, kNone, 0x87, false},
        {XK_F25, kNone, 0, false},
        {XK_Control_L, kNone, 162, false},
        {XK_Control_R, kNone, 163, true},
        {XK_Alt_L, XK_Meta_L, 164, false},
        {XK_Alt_R, kNone, 165, true},
        {XK_ISO_Level3_Shift, kNone, 165, true},
        {XK_Shift_L, kNone, 160, false},
        {XK_Shift_R, kNone, 161, false},
        {XK_Super_L, kNone, 91, true},
        {XK_Super_R, kNone, 92, true},
        {XK_space, kNone, 0x20, false},
        {XK_Return, kNone, 0x0D, false},
        {XK_KP_Enter, kNone, 0x0D, true},
        {XK_Escape, kNone, 0x1B, false},
        {XK_Tab, XK_ISO_Left_Tab, 0x09, false},
        {XK_BackSpace, kNone, 0x08, false},
        {XK_Left, kNone, 0x25, true},
        {XK_Up, kNone, 0x26, true},
        {XK_Right, kNone, 0x27, true},
        {XK_Down, kNone, 0x28, true},
        {XK_Home, kNone, 0x24, true},
        {XK_End, kNone, 0x23, true},
        {XK_Prior, kNone, 0x21, true},
        {XK_Next, kNone, 0x22, true},
        {XK_Insert, kNone, 0x2D, true},
        {XK_Delete, kNone, 0x2E, true},
        // Keypad digits are the numpad codes with Num Lock on or off.
        {XK_KP_End, XK_KP_1, 0x61, false},
        {XK_KP_Insert, XK_KP_0, 0x60, false},
        {XK_KP_Begin, XK_KP_5, 0x65, false},
        {XK_KP_Delete, XK_KP_Decimal, 0x6E, false},
        {XK_KP_9, kNone, 0x69, false},
        {XK_KP_Home, kNone, 0x24, false},
        {XK_KP_Divide, kNone, 0x6F, true},
        {XK_KP_Multiply, kNone, 0x6A, false},
        {XK_KP_Subtract, kNone, 0x6D, false},
        {XK_KP_Add, kNone, 0x6B, false},
        {XK_semicolon, XK_colon, 0xBA, false},
        {XK_equal, XK_plus, 0xBB, false},
        {XK_comma, XK_less, 0xBC, false},
        {XK_minus, XK_underscore, 0xBD, false},
        {XK_period, XK_greater, 0xBE, false},
        {XK_slash, XK_question, 0xBF, false},
        {XK_grave, XK_asciitilde, 0xC0, false},
        {XK_bracketleft, XK_braceleft, 0xDB, false},
        {XK_backslash, XK_bar, 0xDC, false},
        {XK_bracketright, XK_braceright, 0xDD, false},
        {XK_apostrophe, XK_quotedbl, 0xDE, false},
        {XK_less, XK_greater, 0xE2, false},
        {XK_udiaeresis, XK_Udiaeresis, 0, false},
        {kNone, kNone, 0, false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row. The base
    // symbol in hex tells which row failed, except that the last row prints 0.
    for (const SymbolCase& c : cases) {
        const MappedKey mapped = mapKeySymbols(c.base, c.shifted);
        EXPECT_EQ(mapped.vkey, c.vkey) << "keysym 0x" << std::hex << c.base;
        EXPECT_EQ(mapped.extended, c.extended) << "keysym 0x" << std::hex << c.base;
    }
}

}  // namespace
}  // namespace vellantro::hotkey
