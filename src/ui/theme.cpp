// Studio theme: preset, sizes and the colour table. Main thread.
#include "ui/theme.h"

#include "imgui.h"

namespace vellantro::ui {

// Restyles the current ImGui context, which must exist before the call. A built-in preset fills
// the whole colour table first, then the studio's own surfaces and the accent tints overwrite
// chosen slots, so the preset has to come first. Slots not named here keep the preset's colour.
void applyTheme(bool lightTheme, const std::array<float, 3>& accent) {
    ImGuiStyle& style = ImGui::GetStyle();
    if (lightTheme) {
        ImGui::StyleColorsLight(&style);
    } else {
        ImGui::StyleColorsDark(&style);
    }
    // Sizes are the same in both themes; the presets write colours only.
    style.WindowPadding = ImVec2(22.0f, 18.0f);
    style.ChildRounding = 5.0f;
    style.FramePadding = ImVec2(10.0f, 7.0f);
    style.FrameRounding = 4.0f;
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(10.0f, 12.0f);
    style.CellPadding = ImVec2(6.0f, 4.0f);

    ImVec4* colors = style.Colors;
    if (lightTheme) {
        colors[ImGuiCol_WindowBg] = ImVec4(0.937f, 0.937f, 0.929f, 1.0f);
        colors[ImGuiCol_Text] = ImVec4(0.141f, 0.149f, 0.137f, 1.0f);
        colors[ImGuiCol_TextDisabled] = ImVec4(0.384f, 0.396f, 0.369f, 1.0f);
        colors[ImGuiCol_ChildBg] = ImVec4(0.98f, 0.98f, 0.973f, 1.0f);
        colors[ImGuiCol_Border] = ImVec4(0.831f, 0.843f, 0.808f, 1.0f);
        colors[ImGuiCol_FrameBg] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
        colors[ImGuiCol_Button] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    } else {
        colors[ImGuiCol_WindowBg] = ImVec4(0.063f, 0.067f, 0.071f, 1.0f);
        colors[ImGuiCol_Text] = ImVec4(0.945f, 0.949f, 0.929f, 1.0f);
        colors[ImGuiCol_TextDisabled] = ImVec4(0.67f, 0.69f, 0.65f, 1.0f);
        colors[ImGuiCol_ChildBg] = ImVec4(0.098f, 0.102f, 0.11f, 1.0f);
        colors[ImGuiCol_Border] = ImVec4(0.204f, 0.22f, 0.192f, 1.0f);
        colors[ImGuiCol_FrameBg] = ImVec4(0.137f, 0.145f, 0.157f, 1.0f);
        colors[ImGuiCol_Button] = ImVec4(0.137f, 0.145f, 0.157f, 1.0f);
    }
    const float r = accent[0];
    const float g = accent[1];
    const float b = accent[2];
    // Hover and active differ only in opacity, so the surface behind shows through. An accent
    // channel of 1.0 at 0.18 over the dark child background of 0.098 gives about 0.26.
    const ImVec4 hover(r, g, b, 0.18f);
    const ImVec4 active(r, g, b, 0.32f);
    const ImVec4 solid(r, g, b, 1.0f);
    for (ImGuiCol slot : {ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered, ImGuiCol_Header,
                          ImGuiCol_HeaderHovered}) {
        colors[slot] = hover;
    }
    for (ImGuiCol slot : {ImGuiCol_FrameBgActive, ImGuiCol_ButtonActive, ImGuiCol_HeaderActive}) {
        colors[slot] = active;
    }
    // Marks, grabs and bars carry the value itself, so they take the accent fully opaque. A grab
    // looks the same while dragged.
    for (ImGuiCol slot : {ImGuiCol_CheckMark, ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive,
                          ImGuiCol_PlotHistogram}) {
        colors[slot] = solid;
    }
}

}  // namespace vellantro::ui
