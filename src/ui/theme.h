// The studio's colours and sizes, applied at the start of every frame. Main thread,
// inside an ImGui frame.
#pragma once

#include <array>

namespace vellantro::ui {

// The library's light or dark preset, the studio's sizes and colour table, and the
// accent (red, green, blue in [0, 1]) on hover, active and grab colours.
void applyTheme(bool lightTheme, const std::array<float, 3>& accent);

}  // namespace vellantro::ui
