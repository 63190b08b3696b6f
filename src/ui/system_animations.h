// Whether the desktop asks for interface animations (the studio's page fade). Main
// thread, read once when the studio is built.
#pragma once

namespace vellantro::ui {

// The system's animation setting; true when it cannot be read.
bool systemAnimationsEnabled();

}  // namespace vellantro::ui
