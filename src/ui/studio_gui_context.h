// The Dear ImGui context both studio windows share: its settings and the interface font,
// and the colour the window is cleared to under each frame. Main thread.
#pragma once

struct ImGuiContext;

namespace vellantro::ui {

// Red, green, blue, alpha behind the studio's pages.
inline constexpr float kWindowClearColour[4] = {0.06f, 0.065f, 0.07f, 1.0f};

// Creates the studio's context and makes it current: keyboard navigation on, no ini or
// log file, and the font at `fontPath` in StudioWindow::kFontSizePx with the Latin
// and punctuation glyphs the catalogs use. A font that cannot be opened leaves the
// library's built-in font. The caller destroys the context.
ImGuiContext* createStudioGuiContext(const char* fontPath);

}  // namespace vellantro::ui
