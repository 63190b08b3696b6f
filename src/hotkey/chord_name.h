// How a chord reads on screen: "Ctrl+Alt+F5", "Win+1", "Shift+Num 5". Key names are the
// keys' usual English labels (the same on every keyboard layout). Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "hotkey/hotkey_bindings.h"

namespace vellantro::hotkey {

// The label of virtual-key code `vkey` ("A", "F12", "Space", "Num 5"); "Key 0xNN" for
// keys without a usual label.
std::string keyName(std::uint16_t vkey);

// The modifiers in the order Ctrl, Alt, Shift, Win, then the key, joined by "+".
std::string chordName(HotkeyChord chord);

}  // namespace vellantro::hotkey
