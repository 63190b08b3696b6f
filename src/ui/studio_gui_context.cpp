// Context settings and font loading shared by the Windows and Linux studio windows.
// Main thread.
#include "ui/studio_gui_context.h"

#include <cstdio>

#include "imgui.h"
#include "ui/studio_window.h"

namespace vellantro::ui {

namespace {

// Basic Latin through Latin Extended-A (Turkish letters) and General Punctuation.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0};

bool canOpen(const char* path) {
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    return true;
}

}  // namespace

ImGuiContext* createStudioGuiContext(const char* fontPath) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (canOpen(fontPath)) {
        io.Fonts->AddFontFromFileTTF(fontPath, StudioWindow::kFontSizePx, nullptr, kGlyphRanges);
    }
    return context;
}

}  // namespace vellantro::ui
