// The phone page's commands. Main thread.
#include "ui/phone_commands.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/logger.h"
#include "hotkey/chord_name.h"
#include "hotkey/hotkey_bindings.h"
#include "hotkey/hotkey_router.h"
#include "hotkey/hotkey_store.h"
#include "net/transport.h"

namespace vellantro::ui {
namespace {

// Favourite slots count from 0 while their actions start here, so slot 0 is action 3.
constexpr std::uint8_t kFirstFavouriteAction = 3;

// UTF-8 continuation bytes have the top bits 10: 0xA9 masks to 0x80 and matches, while the lead
// byte 0xC3 masks to 0xC0 and does not.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// With maxBytes 2, the bytes 61 C3 A9 are cut to 61: A9 continues a character, so the end moves
// back to C3, which is dropped as well.
std::string cutLabel(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t end = maxBytes;
    // The byte at `end` is the first one removed; if it continues a character, that
    // character starts earlier and goes too.
    while (end > 0 && isContinuationByte(text[end])) {
        --end;
    }
    return std::string(text.substr(0, end));
}

// The search stops after kFavouriteLabelBytes, so a label that fills the space needs no NUL within
// it. The view points into the studio's buffer and changes when that buffer does.
std::string_view favouriteLabel(const Studio& studio, int slot) {
    const auto& buffer = studio.favouriteLabels[static_cast<std::size_t>(slot)];
    const char* end = std::find(buffer.data(), buffer.data() + kFavouriteLabelBytes, '\0');
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// The buffer is cleared before the copy, so no tail of a longer old label remains, and `label`
// must not point into this same buffer. The copy stops at a byte count, not a character boundary;
// chooseFavourite therefore passes a label already shortened by cutLabel.
void storeFavouriteLabel(Studio& studio, int slot, std::string_view label) {
    auto& buffer = studio.favouriteLabels[static_cast<std::size_t>(slot)];
    buffer.fill('\0');
    // An empty view may carry no pointer at all, which memcpy must not be given.
    if (!label.empty()) {
        std::memcpy(buffer.data(), label.data(), std::min(label.size(), kFavouriteLabelBytes));
    }
}

// The transport is asked first, so a refusal leaves the slot's pad and label as they were.
bool chooseFavourite(Studio& studio, int slot, int pad) {
    const std::string label = cutLabel(studio.pads.name(static_cast<std::size_t>(pad)));
    const auto id = studio.pads.id(static_cast<std::size_t>(pad));
    if (!studio.context.transport.setFavourite(static_cast<std::uint32_t>(slot), id, label)) {
        studio.reportResult(false);
        return false;
    }
    studio.favouritePads[static_cast<std::size_t>(slot)] = pad;
    storeFavouriteLabel(studio, slot, label);
    studio.saveSettings();
    return true;
}

bool assignFavourite(Studio& studio, int slot) {
    const int pad = studio.favouritePads[static_cast<std::size_t>(slot)];
    // A negative pad means none is chosen. It must be caught before the cast below, which would
    // turn -1 into a huge index.
    if (pad < 0) {
        return false;
    }
    const auto id = studio.pads.id(static_cast<std::size_t>(pad));
    const bool ok = studio.context.transport.setFavourite(static_cast<std::uint32_t>(slot), id,
                                                          favouriteLabel(studio, slot));
    studio.reportResult(ok);
    studio.saveSettings();
    return ok;
}

std::string actionName(const Studio& studio, const net::ControlState& state, std::uint8_t action) {
    if (action == net::kActionToggleMute) {
        return studio.text(core::MessageKey::ui_microphone);
    }
    if (action == net::kActionToggleEffects) {
        return studio.text(core::MessageKey::ui_effects);
    }
    // Action 3 gives index 0 and the shown number 1; action 5 gives index 2 and number 3. An index
    // beyond the labels yields an empty label.
    const std::size_t favourite = static_cast<std::size_t>(action - kFirstFavouriteAction);
    const std::string number = std::to_string(action - 2);
    const std::string_view label =
        favourite < state.labels.size() ? std::string_view(state.labels[favourite]) : "";
    return studio.catalog.format(core::MessageKey::ui_action_favourite,
                                 {{"number", number}, {"label", label}});
}

// Swapping keeps distinct actions distinct. With actions 1, 2, 3, choosing 3 for position 0 first
// gives the last position the old 1, then sets position 0, leaving 3, 2, 1. Choosing the action
// already there changes nothing.
bool chooseCollapsedAction(Studio& studio, int position, std::uint8_t action) {
    net::ControlState state = studio.context.transport.controlState();
    auto& actions = state.actions;
    const std::uint8_t previous = actions[static_cast<std::size_t>(position)];
    for (std::uint8_t& other : actions) {
        if (other == action) {
            other = previous;
        }
    }
    actions[static_cast<std::size_t>(position)] = action;
    // The edits were made on a local copy, so the transport receives the finished swap in one
    // call.
    const bool ok = studio.context.transport.replaceState(state);
    studio.reportResult(ok);
    studio.saveSettings();
    return ok;
}

std::string bindingName(const Studio& studio, std::uint8_t action) {
    if (!hotkey::isPadAction(action)) {
        return actionName(studio, studio.context.transport.controlState(), action);
    }
    // Pads count from 0 here, but the shown number starts at 1.
    const std::size_t pad = hotkey::padOfAction(action);
    return studio.catalog.format(
        core::MessageKey::ui_format_pad_action,
        {{"number", std::to_string(pad + 1)}, {"name", studio.pads.name(pad)}});
}

bool assignChord(Studio& studio, std::uint8_t action, hotkey::HotkeyChord chord) {
    hotkey::HotkeyBindings& bindings = studio.context.hotkeyBindings;
    const hotkey::AssignResult result = bindings.assign(action, chord);
    // Handled apart from the other verdicts because its message must name the action that holds
    // the chord.
    if (result.code == hotkey::AssignCode::Conflict) {
        studio.commandMessage =
            studio.catalog.format(core::MessageKey::ui_key_in_use,
                                  {{"chord", hotkey::chordName(chord)},
                                   {"action", bindingName(studio, result.conflictingAction)}});
        return false;
    }
    studio.commandMessage = studio.text(result.messageKey);
    if (result.code != hotkey::AssignCode::Assigned) {
        return false;
    }
    // The router and the pad labels follow the changed bindings before the save, so a failed save
    // returns false while the new chord is already routed.
    studio.context.hotkeyRouter.rebuildKeys();
    refreshPadHotkeys(studio);
    const bool stored = studio.context.hotkeyStore.save(bindings);
    if (!stored) {
        studio.reportResult(false);
    }
    return stored;
}

void clearShortcut(Studio& studio, std::uint8_t action) {
    // A capture still running for this action must end first, or finishKeyCapture could later
    // assign a chord to the action just cleared.
    if (studio.capturingAction == action) {
        studio.context.hotkeyRouter.cancelCapture();
        studio.capturingAction = 0;
    }
    studio.context.hotkeyBindings.remove(action);
    studio.context.hotkeyRouter.rebuildKeys();
    refreshPadHotkeys(studio);
    studio.reportResult(studio.context.hotkeyStore.save(studio.context.hotkeyBindings));
}

void finishKeyCapture(Studio& studio) {
    hotkey::HotkeyRouter& router = studio.context.hotkeyRouter;
    // Zero means no field is waiting for a chord; while the router is still capturing, the check
    // is left to a later frame.
    if (studio.capturingAction == 0 || router.capturing()) {
        return;
    }
    const std::uint8_t action = studio.capturingAction;
    // Reset before the result is taken, so one capture is handled once even when it yields no
    // chord; the old binding then stays.
    studio.capturingAction = 0;
    std::optional<hotkey::HotkeyChord> chord;
    if (router.takeCapture(chord) && chord) {
        assignChord(studio, action, *chord);
    }
}

// Call after each change to the bindings. Every pad is rewritten, and one without a chord gets an
// empty string, which removes its old label.
void refreshPadHotkeys(Studio& studio) {
    for (std::size_t pad = 0; pad < kPadCount; ++pad) {
        hotkey::HotkeyChord chord;
        studio.padHotkeys[pad] = studio.context.hotkeyBindings.lookup(hotkey::padAction(pad), chord)
                                     ? hotkey::chordName(chord)
                                     : std::string();
    }
}

}  // namespace vellantro::ui
