// One key going down or up, as the raw-input listener reports it to the router.
// Main thread only.
#pragma once

#include <cstdint>

namespace vellantro::hotkey {

struct KeyEvent {
    std::uint16_t vkey = 0;      // virtual-key code
    std::uint16_t makeCode = 0;  // scan code
    bool keyUp = false;
    bool extended = false;  // the key's scan code carries the E0 prefix
};

// False for events the hotkeys never look at (vkey outside 1..254, scan code 255).
// Otherwise turns the generic Shift, Ctrl and Alt codes into their left or right form
// (right Shift by its scan code 0x36, right Ctrl and Alt by the extended flag).
bool normalizeKeyEvent(KeyEvent& event);

}  // namespace vellantro::hotkey
