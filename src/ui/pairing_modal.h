// The pairing question drawn as a modal popup when the host has no system dialog for it
// (Linux): the pairing question thread waits in StudioPairingPrompt::ask, the studio
// draws the open question each frame on the main thread and answers it.
//
// Buttons Yes, Not now, No (the pairing.dialog_* texts give title and question). "Not
// now" has the keyboard focus when the question appears and Escape answers it, so no
// stray key can store a block; Return or Space presses the focused button. Keyboard
// path to Yes: Left, then Return, each held while a frame starts (the GUI library's back
// end reads key states once per frame):
//   xdotool keydown Left sleep 0.1 keyup Left keydown Return sleep 0.1 keyup Return
#pragma once

#include <cstdint>
#include <string_view>

namespace vellantro::net {
class StudioPairingPrompt;
}

namespace vellantro::ui {

struct PairingButtonTexts {
    std::string_view yes;
    std::string_view notNow;
    std::string_view no;
};

// Draws the open question, if any, with the three buttons, and passes the user's answer
// to the prompt. Call once per frame outside every other window, between NewFrame and
// Render. Returns the id of a question that was already on screen when this frame began
// (its default focus is in place, so keys from now on reach its buttons); 0 otherwise.
std::uint64_t drawPairingModal(net::StudioPairingPrompt& prompt, const PairingButtonTexts& buttons);

}  // namespace vellantro::ui
