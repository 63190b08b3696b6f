// What the phone page's controls do, apart from drawing them: favourites, the collapsed
// actions and the keyboard shortcuts. Main thread. Results go through the studio.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hotkey/hotkey_bindings.h"
#include "net/protocol.h"
#include "ui/studio.h"

namespace vellantro::ui {

// `text` shortened to at most `maxBytes` by removing whole UTF-8 characters from its
// end, so a multi-byte character is never split.
std::string cutLabel(std::string_view text, std::size_t maxBytes = kFavouriteLabelBytes);
// The label held in a favourite's 49-byte buffer.
std::string_view favouriteLabel(const Studio& studio, int slot);
// Replaces that buffer's label with the first 48 bytes of `label`, NUL-padded.
void storeFavouriteLabel(Studio& studio, int slot, std::string_view label);

// A pad chosen in a favourite's list: its name (cut) becomes the label and the transport
// plays the pad for that favourite. Success stores both and saves the settings.
bool chooseFavourite(Studio& studio, int slot, int pad);
// The favourite's assign button: sends the edited label for the slot's pad. Nothing
// happens without a pad.
bool assignFavourite(Studio& studio, int slot);

// The name of remote action 1..5 as both columns show it.
std::string actionName(const Studio& studio, const net::ControlState& state, std::uint8_t action);
// Collapsed position `position` (0..2) shows `action`; a position already showing it
// takes the old action of `position`. Replaces the transport's state, reports, saves.
bool chooseCollapsedAction(Studio& studio, int position, std::uint8_t action);

// The name of any binding's action: a remote action as actionName, a pad as
// ui.format_pad_action with its number and name.
std::string bindingName(const Studio& studio, std::uint8_t action);

// A chord pressed in a binding field of action 1..37: the bindings' verdict becomes the
// message; a chord another action holds is refused as ui.key_in_use, naming both, and
// nothing is stored. An accepted chord is routed and stored.
bool assignChord(Studio& studio, std::uint8_t action, hotkey::HotkeyChord chord);
// Removes the action's chord, reroutes and stores; the field then shows no chord.
void clearShortcut(Studio& studio, std::uint8_t action);
// Once per frame: ends a binding field's capture that the router finished (or that
// lost its field) by assigning the chord pressed; refreshes the pads' chord labels.
void finishKeyCapture(Studio& studio);
// The chords the pads show, from the bindings.
void refreshPadHotkeys(Studio& studio);

}  // namespace vellantro::ui
