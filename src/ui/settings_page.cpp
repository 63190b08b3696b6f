// The settings page: accent colour, light theme, language. Main thread, inside the
// studio frame.
#include <string>

#include "imgui.h"
#include "ui/pages.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

struct LanguageChoice {
    const char* code;
    core::MessageKey name;
};

constexpr LanguageChoice kLanguages[] = {
    {"en", core::MessageKey::ui_english},
    {"tr", core::MessageKey::ui_turkish},
};

}  // namespace

void drawSettingsPage(Studio& studio) {
    // Padded like the other pages, so nothing touches the panel edge.
    if (beginPaddedChild("##settings")) {
        drawSettingsControls(studio);
    }
    ImGui::EndChild();
}

void drawSettingsControls(Studio& studio) {
    bool changed = ImGui::ColorEdit3(studio.text(core::MessageKey::ui_colour).c_str(),
                                     studio.accent.data(), ImGuiColorEditFlags_NoInputs);
    changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_light).c_str(), &studio.lightTheme);
    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_language).c_str());
    ImGui::SameLine();
    for (const LanguageChoice& choice : kLanguages) {
        // The active language is the one shown selected.
        if (ImGui::RadioButton(studio.text(choice.name).c_str(), studio.language == choice.code) &&
            studio.language != choice.code) {
            // A language whose catalog is broken is refused with a notice; the session
            // carries on in the current one.
            changed |= studio.switchLanguage(choice.code);
        }
        ImGui::SameLine();
    }
    ImGui::NewLine();
    if (changed) {
        studio.saveSettings();
    }
}

}  // namespace vellantro::ui
