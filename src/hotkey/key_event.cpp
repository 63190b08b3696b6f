// Validity test and left/right normalisation shared by the listener and the router.
#include "hotkey/key_event.h"

#include "hotkey/hotkey_bindings.h"

namespace vellantro::hotkey {

namespace {
// Filters and rewrites one key event in place, refusing unusable codes before it replaces a
// generic modifier code with a sided one.
constexpr std::uint16_t kRightShiftMakeCode = 0x36;
constexpr std::uint16_t kInvalidMakeCode = 255;
}  // namespace

bool normalizeKeyEvent(KeyEvent& event) {
    if (event.vkey < 1 || event.vkey > 254 || event.makeCode == kInvalidMakeCode) {
        return false;
    }
    switch (event.vkey) {
        case kVkShift:
            // Shift is decided by scan code, not by the extended flag; anything other than 0x36
            // counts as left.
            event.vkey = event.makeCode == kRightShiftMakeCode ? kVkRShift : kVkLShift;
            break;
        case kVkControl:
            event.vkey = event.extended ? kVkRControl : kVkLControl;
            break;
        case kVkMenu:
            event.vkey = event.extended ? kVkRMenu : kVkLMenu;
            break;
        default:
            break;
    }
    return true;
}

}  // namespace vellantro::hotkey
