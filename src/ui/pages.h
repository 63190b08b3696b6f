// The studio's pages, drawn by Studio::frame inside the content region. Main thread,
// between ImGui::NewFrame and ImGui::Render; each draws with the studio's catalog and
// sends its commands to the studio's components.
#pragma once

namespace vellantro::ui {

class Studio;

void drawMixerPage(Studio& studio);
void drawEffectsPage(Studio& studio);
void drawPhonePage(Studio& studio);
void drawConnectionPage(Studio& studio);
void drawSettingsPage(Studio& studio);
// The settings page's rows without its padded region; the language choices come last.
void drawSettingsControls(Studio& studio);
void drawDiagnosticsPage(Studio& studio);

}  // namespace vellantro::ui
