// Key table and exact-modifier matching; main thread only.
#include "hotkey/hotkey_router.h"

namespace vellantro::hotkey {

namespace {
// Follows key events through a small table of held keys and dispatches the action whose chord
// matches. rebuildKeys fills the table from the bindings, and onKey then offers each event to a
// running capture before it looks for a match. The array order here also fixes the bit positions
// in the capture's leftRight mask.
constexpr std::array<std::uint16_t, 8> kModifierKeys = {
    kVkLControl, kVkRControl, kVkLMenu, kVkRMenu, kVkLShift, kVkRShift, kVkLWin, kVkRWin};
}  // namespace

HotkeyRouter::HotkeyRouter(const HotkeyBindings& bindings, ActionDispatcher& dispatcher)
    : bindings_(bindings), dispatcher_(dispatcher) {}

void HotkeyRouter::rebuildKeys() {
    keys_ = {};
    // Must be zero before the first track call, since find and track rely on it for where the
    // table ends.
    count_ = 0;
    for (std::uint16_t vkey : kModifierKeys) {
        track(vkey);
    }
    for (std::size_t i = 0; i < bindings_.count(); ++i) {
        track(bindings_.entry(i).chord.key);
    }
}

// Ctrl+A and Alt+A share one entry for A. The eight modifiers and 37 bindings fit the 45 slots.
void HotkeyRouter::track(std::uint16_t vkey) {
    if (count_ == kMaxTrackedKeys || find(vkey) != nullptr) {
        return;
    }
    keys_[count_++] = TrackedKey{vkey, false};
}

HotkeyRouter::TrackedKey* HotkeyRouter::find(std::uint16_t vkey) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i].vkey == vkey) {
            return &keys_[i];
        }
    }
    return nullptr;
}

std::uint16_t HotkeyRouter::heldModifiers() const {
    std::uint16_t held = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i].down) {
            held |= modifierBitOf(keys_[i].vkey);
        }
    }
    return held;
}

// This only ever marks keys up. If the table still has Win down but the system reports Ctrl alone,
// Win is marked up and the result is 1.
std::uint16_t HotkeyRouter::resynchroniseModifiers() {
    const std::optional<std::uint16_t> held =
        modifierState_ != nullptr ? modifierState_->heldModifiers() : std::nullopt;
    if (!held) {
        return heldModifiers();
    }
    for (std::size_t i = 0; i < count_; ++i) {
        const std::uint16_t bit = modifierBitOf(keys_[i].vkey);
        if (bit != 0 && (*held & bit) == 0) {
            keys_[i].down = false;
        }
    }
    return *held & kModifierMask;
}

void HotkeyRouter::beginCapture() {
    capture_ = Capture{};
    capture_.active = true;
    // Modifiers already held when the field was clicked count as held.
    for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i].down) {
            capture_.modifiers |= modifierBitOf(keys_[i].vkey);
        }
    }
}

bool HotkeyRouter::takeCapture(std::optional<HotkeyChord>& chord) {
    if (capture_.active || !capture_.ended) {
        return false;
    }
    // An empty chord here means cancelled. The reset below makes a second call return false.
    chord = capture_.chord;
    capture_ = Capture{};
    return true;
}

bool HotkeyRouter::captureKey(const KeyEvent& event) {
    if (!capture_.active) {
        return false;
    }
    const std::uint16_t bit = modifierBitOf(event.vkey);
    if (bit != 0) {
        // Left and right keys of one modifier share a bit: it clears when both are up.
        std::size_t index = 0;
        while (index < kModifierKeys.size() && kModifierKeys[index] != event.vkey) {
            ++index;
        }
        // Left Ctrl is bit 0 and right Ctrl bit 1. With both down the mask is 3; releasing the
        // right one leaves 1, so Ctrl still counts as held.
        const auto mask = static_cast<std::uint16_t>(1u << index);
        capture_.leftRight = event.keyUp ? capture_.leftRight & ~mask : capture_.leftRight | mask;
        capture_.modifiers = 0;
        for (std::size_t i = 0; i < kModifierKeys.size(); ++i) {
            if ((capture_.leftRight >> i & 1u) != 0) {
                capture_.modifiers |= modifierBitOf(kModifierKeys[i]);
            }
        }
        return true;
    }
    // Swallowed without ending the capture, so releasing a key pressed before the capture began
    // does not choose it.
    if (event.keyUp) {
        return true;
    }
    capture_.active = false;
    capture_.ended = true;
    // Escape with a modifier is an ordinary chord; Escape alone leaves the chord empty, which
    // takeCapture reports as cancelled.
    if (event.vkey != kVkEscape || capture_.modifiers != 0) {
        capture_.chord = HotkeyChord{event.vkey, capture_.modifiers};
    }
    return true;
}

void HotkeyRouter::onKey(KeyEvent event) {
    if (!normalizeKeyEvent(event)) {
        return;
    }
    if (captureKey(event)) {
        // The router's own key table still follows the keys, so nothing seems held
        // or released twice once the capture ends.
        if (TrackedKey* key = find(event.vkey)) {
            key->down = !event.keyUp;
        }
        return;
    }
    TrackedKey* key = find(event.vkey);
    if (key == nullptr) {
        return;
    }
    if (event.keyUp) {
        key->down = false;
        return;
    }
    if (key->down) {
        return;
    }
    // Set even if nothing matches below: when A is held and Ctrl is pressed afterwards, the
    // repeats of A do not fire Ctrl+A.
    key->down = true;
    if (modifierBitOf(event.vkey) != 0) {
        return;
    }
    const std::uint16_t modifiers = resynchroniseModifiers();
    // With Ctrl and Shift held the modifiers are 5, so a binding for Ctrl alone (1) does not
    // match.
    const std::uint8_t action = bindings_.findByChord(HotkeyChord{event.vkey, modifiers});
    if (action != 0) {
        dispatcher_.dispatch(action);
    }
}

}  // namespace vellantro::hotkey
