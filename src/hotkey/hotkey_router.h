// Turns key events into hotkey actions: tracks which modifier and bound keys are held
// and dispatches a binding when its key goes down with exactly its modifiers held.
// Main thread only (raw input and the studio's edits both arrive there).
#pragma once

#include <array>
#include <cstdint>

#include "hotkey/action_dispatcher.h"
#include "hotkey/hotkey_bindings.h"
#include "hotkey/key_event.h"

namespace vellantro::hotkey {

inline constexpr std::size_t kMaxTrackedKeys = 16;

class HotkeyRouter {
  public:
    // Neither is owned; both must outlive the router. The key table starts empty:
    // call rebuildKeys before the first event.
    HotkeyRouter(const HotkeyBindings& bindings, ActionDispatcher& dispatcher);

    // Forgets what is held and tracks the eight left/right modifier keys, then each
    // binding's key (no duplicates, at most 16). Call after every change of the bindings.
    void rebuildKeys();

    // Untracked keys are ignored; a key already down (auto-repeat) is ignored; a
    // tracked non-modifier key going down dispatches the binding whose key and
    // modifiers equal it and the held modifiers exactly.
    void onKey(KeyEvent event);

    std::size_t trackedKeyCount() const { return count_; }

  private:
    struct TrackedKey {
        std::uint16_t vkey = 0;
        bool down = false;
    };

    void track(std::uint16_t vkey);
    TrackedKey* find(std::uint16_t vkey);
    std::uint16_t heldModifiers() const;

    const HotkeyBindings& bindings_;
    ActionDispatcher& dispatcher_;
    std::array<TrackedKey, kMaxTrackedKeys> keys_{};
    std::size_t count_ = 0;
};

}  // namespace vellantro::hotkey
