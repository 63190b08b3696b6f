// Keyboard chords bound to the five remote actions and the 32 pads, and the rules a
// chord must pass.
// One record is shared by the studio (which edits it) and the hotkey router (which
// reads it); both run on the main thread, so nothing here is locked.
#pragma once

#include <array>
#include <cstdint>

#include "core/message_key.h"

namespace vellantro::hotkey {

// Modifier bits; only the low four are defined.
inline constexpr std::uint16_t kModifierCtrl = 0x1;
inline constexpr std::uint16_t kModifierAlt = 0x2;
inline constexpr std::uint16_t kModifierShift = 0x4;
inline constexpr std::uint16_t kModifierWin = 0x8;
inline constexpr std::uint16_t kModifierMask = 0xF;

// Virtual-key codes the rules and the router name.
inline constexpr std::uint16_t kVkShift = 16;
inline constexpr std::uint16_t kVkControl = 17;
inline constexpr std::uint16_t kVkMenu = 18;
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkDelete = 0x2E;
inline constexpr std::uint16_t kVkL = 0x4C;
inline constexpr std::uint16_t kVkLWin = 91;
inline constexpr std::uint16_t kVkRWin = 92;
inline constexpr std::uint16_t kVkF1 = 0x70;
inline constexpr std::uint16_t kVkF24 = 0x87;
inline constexpr std::uint16_t kVkLShift = 160;
inline constexpr std::uint16_t kVkRShift = 161;
inline constexpr std::uint16_t kVkLControl = 162;
inline constexpr std::uint16_t kVkRControl = 163;
inline constexpr std::uint16_t kVkLMenu = 164;
inline constexpr std::uint16_t kVkRMenu = 165;

// Actions 1..5 are the remote actions (mute, effects, favourites 1..3); 6..37 play
// soundboard pads 1..32, one action per pad.
inline constexpr std::uint8_t kFirstAction = 1;
inline constexpr std::uint8_t kLastAction = 5;
inline constexpr std::uint8_t kFirstPadAction = 6;
inline constexpr std::size_t kPadActions = 32;
inline constexpr std::uint8_t kLastPadAction = kFirstPadAction + kPadActions - 1;
inline constexpr std::size_t kMaxBindings = kLastPadAction;

// The action that plays pad `pad` (0..31).
constexpr std::uint8_t padAction(std::size_t pad) {
    return static_cast<std::uint8_t>(kFirstPadAction + pad);
}
constexpr bool isPadAction(std::uint8_t action) {
    return action >= kFirstPadAction && action <= kLastPadAction;
}
// The pad (0..31) a pad action plays.
constexpr std::size_t padOfAction(std::uint8_t action) {
    return static_cast<std::size_t>(action - kFirstPadAction);
}

// The modifier bit a key stands for (Ctrl, Alt, Shift in their generic, left and right
// forms, and both Windows keys), or 0 for every other key.
std::uint16_t modifierBitOf(std::uint16_t vkey);

struct HotkeyChord {
    std::uint16_t key = 0;        // virtual-key code, valid 1..254
    std::uint16_t modifiers = 0;  // modifier bits
    friend bool operator==(const HotkeyChord&, const HotkeyChord&) = default;
};

struct HotkeyBinding {
    std::uint8_t action = 0;  // 1..37
    std::uint8_t reserved = 0;
    HotkeyChord chord;
};
static_assert(sizeof(HotkeyBinding) == 6, "a binding slot is 6 bytes");

enum class AssignCode : std::uint8_t {
    Assigned = 0,
    Conflict = 1,
    NeedsModifier = 2,
    Reserved = 3,
    InvalidKey = 4,
    UnknownAction = 5,
};

struct AssignResult {
    AssignCode code = AssignCode::Assigned;
    core::MessageKey messageKey = core::MessageKey::hotkey_assigned;
    std::uint8_t conflictingAction = 0;  // only for Conflict
};

// Up to 37 bindings in the order they were added: at most one per action, and no
// chord bound to two actions. A value-initialised record is empty.
class HotkeyBindings {
  public:
    // Checks, in order: the action, the chord's validity, reserved chords, the need for
    // a modifier, a conflict with another action. On success replaces the action's
    // chord or appends a new entry; on any refusal nothing changes.
    AssignResult assign(std::uint8_t action, HotkeyChord chord);

    // Removes the action's entry (later entries move up); nothing when absent.
    void remove(std::uint8_t action);

    // The action's chord, or false when it has none.
    bool lookup(std::uint8_t action, HotkeyChord& chord) const;

    // The action bound to exactly this key and these modifiers, or 0.
    std::uint8_t findByChord(HotkeyChord chord) const;

    std::size_t count() const { return static_cast<std::size_t>(count_); }
    const HotkeyBinding& entry(std::size_t index) const { return entries_[index]; }
    void clear() { *this = HotkeyBindings{}; }

  private:
    std::array<HotkeyBinding, kMaxBindings> entries_{};
    std::uint64_t count_ = 0;
};

}  // namespace vellantro::hotkey
