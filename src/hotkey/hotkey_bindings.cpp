// Chord rules and the binding record; main thread only.
#include "hotkey/hotkey_bindings.h"

#include <cassert>

namespace vellantro::hotkey {

// Keeps the record of which chord triggers which action, and refuses chords that break the rules.
// assign runs its checks before it writes anything, using findByChord to spot a chord that another
// action holds. The used entries stay packed at the front of the array, and count_ marks their
// end, so the searches stop there.
std::uint16_t modifierBitOf(std::uint16_t vkey) {
    switch (vkey) {
        case kVkControl:
        case kVkLControl:
        case kVkRControl:
            return kModifierCtrl;
        case kVkMenu:
        case kVkLMenu:
        case kVkRMenu:
            return kModifierAlt;
        case kVkShift:
        case kVkLShift:
        case kVkRShift:
            return kModifierShift;
        case kVkLWin:
        case kVkRWin:
            return kModifierWin;
        default:
            return 0;
    }
}

namespace {

AssignResult refusal(AssignCode code, core::MessageKey key, std::uint8_t conflictingAction = 0) {
    return AssignResult{code, key, conflictingAction};
}

bool isValidAction(std::uint8_t action) {
    return (action >= kFirstAction && action <= kLastAction) || isPadAction(action);
}

// Extra modifiers do not lift the reservation: Ctrl+Alt+Shift+Delete and Ctrl+Win+L are refused
// too.
bool isReserved(HotkeyChord chord) {
    const bool ctrlAltDelete = chord.key == kVkDelete && (chord.modifiers & kModifierCtrl) != 0 &&
                               (chord.modifiers & kModifierAlt) != 0;
    const bool winL = chord.key == kVkL && (chord.modifiers & kModifierWin) != 0;
    return ctrlAltDelete || winL;
}

}  // namespace

AssignResult HotkeyBindings::assign(std::uint8_t action, HotkeyChord chord) {
    if (!isValidAction(action)) {
        return refusal(AssignCode::UnknownAction, core::MessageKey::hotkey_unknown_action);
    }
    // Refusing modifier keys as the main key means a chord such as Ctrl+Shift must still name
    // another key.
    if ((chord.modifiers & ~kModifierMask) != 0 || chord.key < 1 || chord.key > 254 ||
        modifierBitOf(chord.key) != 0) {
        return refusal(AssignCode::InvalidKey, core::MessageKey::hotkey_invalid_key);
    }
    if (isReserved(chord)) {
        return refusal(AssignCode::Reserved, core::MessageKey::hotkey_reserved);
    }
    const bool functionKey = chord.key >= kVkF1 && chord.key <= kVkF24;
    // Any single modifier is enough, Shift included: F5 alone passes, A alone does not, Shift+A
    // does.
    if (chord.modifiers == 0 && !functionKey) {
        return refusal(AssignCode::NeedsModifier, core::MessageKey::hotkey_needs_modifier);
    }
    const std::uint8_t holder = findByChord(chord);
    // An action that already holds this chord may be given it again; the loop below then rewrites
    // the same value.
    if (holder != 0 && holder != action) {
        return refusal(AssignCode::Conflict, core::MessageKey::hotkey_conflict, holder);
    }
    for (std::size_t i = 0; i < count(); ++i) {
        if (entries_[i].action == action) {
            entries_[i].chord = chord;
            return AssignResult{};
        }
    }
    // One entry per action and one slot per action, so a new action always finds one.
    assert(count() < kMaxBindings && "every action has at most one entry");
    // count() is still the old count here, so it names the first free slot; raise it only
    // afterwards.
    entries_[count()] = HotkeyBinding{action, 0, chord};
    ++count_;
    return AssignResult{};
}

void HotkeyBindings::remove(std::uint8_t action) {
    for (std::size_t i = 0; i < count(); ++i) {
        if (entries_[i].action != action) {
            continue;
        }
        // Closing the gap keeps the order: removing B from A, B, C copies C into slot 1, and slot
        // 2 is then cleared.
        for (std::size_t j = i + 1; j < count(); ++j) {
            entries_[j - 1] = entries_[j];
        }
        // Lowered first, so that count() below names the vacated last slot.
        --count_;
        entries_[count()] = HotkeyBinding{};
        return;
    }
}

// When the action has no entry, `chord` keeps whatever the caller had in it.
bool HotkeyBindings::lookup(std::uint8_t action, HotkeyChord& chord) const {
    for (std::size_t i = 0; i < count(); ++i) {
        if (entries_[i].action == action) {
            chord = entries_[i].chord;
            return true;
        }
    }
    return false;
}

// The first match is the only one, because assign refuses a chord held by another action. 0 can
// mean "none" since valid actions start at 1.
std::uint8_t HotkeyBindings::findByChord(HotkeyChord chord) const {
    for (std::size_t i = 0; i < count(); ++i) {
        if (entries_[i].chord == chord) {
            return entries_[i].action;
        }
    }
    return 0;
}

}  // namespace vellantro::hotkey
