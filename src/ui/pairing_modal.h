// The pairing question drawn as a modal popup when the host has no system dialog for it
// (Linux): the network thread waits in StudioPairingPrompt::ask, the studio draws the
// open question each frame on the main thread and answers it.
//
// Buttons Yes then No (the pairing.dialog_* texts give title and question). "No"
// has the keyboard focus when the question appears; Escape answers No; Return or Space
// presses the focused button. Keyboard path to Yes: Left, then Return, each held while a
// frame starts (the GUI library's back end reads key states once per frame):
//   xdotool keydown Left sleep 0.1 keyup Left keydown Return sleep 0.1 keyup Return
#pragma once

#include <string_view>

namespace vellantro::net {
class StudioPairingPrompt;
}

namespace vellantro::ui {

// Draws the open question, if any, with the two button texts, and passes the user's
// answer to the prompt. Call once per frame outside every other window, between
// NewFrame and Render.
void drawPairingModal(net::StudioPairingPrompt& prompt, std::string_view yesText,
                      std::string_view noText);

}  // namespace vellantro::ui
