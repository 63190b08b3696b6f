// The settings page: accent colour, light theme, language. Main thread, inside the
// studio frame.
#include "imgui.h"
#include "ui/pages.h"
#include "ui/studio.h"

namespace vellantro::ui {

void drawSettingsPage(Studio& studio) {
    bool changed = ImGui::ColorEdit3(studio.text(core::MessageKey::ui_colour).c_str(),
                                     studio.accent.data(), ImGuiColorEditFlags_NoInputs);
    changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_light).c_str(), &studio.lightTheme);
    if (ImGui::Button(studio.text(core::MessageKey::ui_english).c_str())) {
        studio.language = "en";
        changed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_turkish).c_str())) {
        studio.language = "tr";
        changed = true;
    }
    if (changed) {
        // A catalog that cannot be loaded raises out of the frame and ends the host.
        studio.loadCatalog();
        studio.saveSettings();
    }
}

}  // namespace vellantro::ui
