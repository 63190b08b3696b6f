// Turns key events into hotkey actions: tracks which modifier and bound keys are held
// and dispatches a binding when its key goes down with exactly its modifiers held.
// Main thread only (raw input and the studio's edits both arrive there).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "hotkey/action_dispatcher.h"
#include "hotkey/hotkey_bindings.h"
#include "hotkey/key_event.h"

namespace vellantro::hotkey {

// The eight left/right modifier keys and one key per binding.
inline constexpr std::size_t kMaxTrackedKeys = 8 + kMaxBindings;

// The system's own view of which modifiers are held, asked when a bound key goes down:
// a key-up the program never saw (the secure desktop took it, the screen was locked,
// another session had the keyboard) must not leave a modifier held for good.
class ModifierState {
  public:
    virtual ~ModifierState() = default;
    // The modifier bits held right now, or nullopt when the system cannot tell.
    virtual std::optional<std::uint16_t> heldModifiers() = 0;
};

class HotkeyRouter {
  public:
    // Neither is owned; both must outlive the router. The key table starts empty:
    // call rebuildKeys before the first event.
    HotkeyRouter(const HotkeyBindings& bindings, ActionDispatcher& dispatcher);

    // Forgets what is held and tracks the eight left/right modifier keys, then each
    // binding's key (no duplicates). Call after every change of the bindings.
    void rebuildKeys();

    // Where the held modifiers are checked before a match (not owned; null: only the
    // key events count). The platform's raw-input listener provides one.
    void setModifierState(ModifierState* state) { modifierState_ = state; }

    // Untracked keys are ignored; a key already down (auto-repeat) is ignored; a
    // tracked non-modifier key going down first resynchronises the held modifiers
    // with the modifier state, then dispatches the binding whose key and modifiers
    // equal it and the held modifiers exactly.
    void onKey(KeyEvent event);

    std::size_t trackedKeyCount() const { return count_; }

    // Key capture for a binding field: while capturing, no binding is dispatched; the
    // first non-modifier key that goes down ends the capture with that key and the
    // modifiers held then (any key: the binding rules judge it afterwards), and Escape
    // alone cancels it. Every key counts, tracked or not.
    void beginCapture();
    void cancelCapture() { capture_ = Capture{}; }
    bool capturing() const { return capture_.active; }
    // The modifiers held so far during a capture, to show while the user presses.
    std::uint16_t captureModifiers() const { return capture_.modifiers; }
    // Once per capture, after it ended: the chord, or nullopt when it was cancelled.
    // False while capturing or when there is nothing to take.
    bool takeCapture(std::optional<HotkeyChord>& chord);

  private:
    struct TrackedKey {
        std::uint16_t vkey = 0;
        bool down = false;
    };

    void track(std::uint16_t vkey);
    TrackedKey* find(std::uint16_t vkey);
    std::uint16_t heldModifiers() const;
    // The modifiers to match against: the system's when it can tell (modifier keys it
    // no longer reports as held are marked up), else those of the key events.
    std::uint16_t resynchroniseModifiers();

    const HotkeyBindings& bindings_;
    ActionDispatcher& dispatcher_;
    std::array<TrackedKey, kMaxTrackedKeys> keys_{};
    struct Capture {
        bool active = false;
        bool ended = false;
        std::uint16_t modifiers = 0;  // bits of the modifier keys down now
        std::uint16_t leftRight = 0;  // which of the eight modifier keys are down
        std::optional<HotkeyChord> chord;
    };
    // True when the event went to the capture.
    bool captureKey(const KeyEvent& event);

    std::size_t count_ = 0;
    ModifierState* modifierState_ = nullptr;
    Capture capture_;
};

}  // namespace vellantro::hotkey
