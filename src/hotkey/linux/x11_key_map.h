// X key symbols to the Windows virtual-key codes that hotkeys.txt stores, so one file
// means the same keys on both platforms. Pure functions; main thread in practice.
#pragma once

#include <cstdint>

namespace vellantro::hotkey {

struct MappedKey {
    std::uint16_t vkey = 0;  // 0: no virtual-key code for this key
    bool extended = false;   // the key Windows reports with the E0 prefix
};

// `base` is the key's symbol without modifiers (level 1), `shifted` its level-2 symbol.
// Keypad digit keys map to the numpad codes whatever the Num Lock state, which is
// what their level-2 symbols tell apart from the keypad's navigation symbols.
MappedKey mapKeySymbols(unsigned long base, unsigned long shifted);

}  // namespace vellantro::hotkey
