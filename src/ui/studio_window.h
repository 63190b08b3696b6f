// The host's only window: a resizable top-level window hosting the Dear ImGui context,
// drawn with Direct3D 11 on Windows and OpenGL 3 (GLFW) on Linux. The main loop drives
// it once per iteration: beginFrame (pump messages, start a GUI frame), the studio
// builds the frame, present (render, wait for one vertical blank).
//  - Main thread only, including the raw-input hook, which runs inside the pump.
//  - create() may be called once; false leaves partial state that destruction cleans up.
//  - beginFrame() false means: close requested, quit, or no usable render target.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace vellantro::ui {

class StudioWindow {
  public:
    // Called for every window message with its number and lParam (Windows), or once per
    // pumped frame with kPumpMessage (Linux, where the hotkey listener reads its own X
    // connection and needs a regular turn on the main thread).
    using RawInputHook = void (*)(void* data, std::uint32_t message, std::intptr_t lParam);
    static constexpr std::uint32_t kPumpMessage = 0;

    static constexpr int kInitialWidth = 1160;
    static constexpr int kInitialHeight = 820;
    static constexpr int kMinimumWidth = 960;
    static constexpr int kMinimumHeight = 720;
    static constexpr float kFontSizePx = 15.0f;

    StudioWindow();
    ~StudioWindow();
    StudioWindow(const StudioWindow&) = delete;
    StudioWindow& operator=(const StudioWindow&) = delete;

    bool create(std::string_view titleUtf8, bool show);
    bool beginFrame();
    void present();
    void setRawInputHook(RawInputHook hook, void* data);
    // HWND on Windows; the GLFW window on Linux.
    void* nativeHandle() const;
    // The user asked to close the window (the host destroys it in its stop sequence).
    bool closeRequested() const;
    // Shows the window if hidden or minimised and asks for the keyboard focus (a second
    // start of the program lands here).
    void bringToFront();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::ui
