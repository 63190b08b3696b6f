// A Dear ImGui context without a window or renderer: frames are built and ended, and
// every unbalanced Begin/End or Push/Pop is reported as a test failure instead of
// reaching the library's own assertions. Keys are pressed through the 1.86 key map.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"

namespace vellantro::ui::testing {

class HeadlessGui {
  public:
    static constexpr float kFrameSeconds = 1.0f / 60.0f;

    HeadlessGui() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1160.0f, 820.0f);
        io.DeltaTime = kFrameSeconds;
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        for (int key = 0; key < ImGuiKey_COUNT; ++key) {
            io.KeyMap[key] = key + 1;
        }
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessGui() { ImGui::DestroyContext(context_); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // Builds one frame with `body`, then ends it; returns whether it was balanced.
    template <class Body>
    bool frame(Body&& body) {
        ImGui::NewFrame();
        body();
        std::string problems;
        ImGui::ErrorCheckEndFrameRecover(&HeadlessGui::recordProblem, &problems);
        ImGui::Render();
        EXPECT_TRUE(problems.empty()) << problems;
        return problems.empty();
    }

    // Builds one frame with `key` held down, then releases it.
    template <class Body>
    bool frameWithKey(ImGuiKey key, Body&& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[io.KeyMap[key]] = true;
        const bool ok = frame(body);
        io.KeysDown[io.KeyMap[key]] = false;
        return ok;
    }

  private:
    static void recordProblem(void* user, const char* fmt, ...) {
        char line[256];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        *static_cast<std::string*>(user) += line;
        *static_cast<std::string*>(user) += '\n';
    }

    ImGuiContext* context_ = nullptr;
};

}  // namespace vellantro::ui::testing
