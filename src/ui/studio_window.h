// The host's only window: a resizable top-level window hosting the Dear ImGui context,
// drawn with Direct3D 11 on Windows and OpenGL 3 (GLFW) on Linux. The main loop drives
// it: waitEvents (sleep until input, a wake-up or a deadline, then pump messages),
// beginFrame (pump what is pending, start a GUI frame), the studio builds the frame,
// endFrame (the draw lists) and present (draw them, wait for one vertical blank). A
// frame that ends without present leaves the last picture on screen.
//  - Main thread only, including the raw-input hook, which runs inside the pump; wake()
//    is the one call any thread may make.
//  - create() may be called once; false leaves partial state that destruction cleans up.
//  - waitEvents() and beginFrame() false mean: close requested, quit, or no usable
//    render target.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace vellantro::ui {

// Files dropped onto the window, and where (window coordinates, as the GUI's).
struct DroppedFiles {
    std::vector<std::filesystem::path> paths;
    float x = 0.0f;
    float y = 0.0f;
};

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

    // What happened since the last takeEvents.
    struct Events {
        bool input = false;    // keyboard, mouse, focus or size: the picture may change
        bool woken = false;    // another thread called wake()
        bool exposed = false;  // the window lost its picture and must present again
    };

    bool create(std::string_view titleUtf8, bool show);
    // Sleeps until a window message, a wake-up, the extra wait handle or `timeout`, then
    // pumps every pending message (and the raw-input hook). A zero timeout only pumps.
    bool waitEvents(std::chrono::milliseconds timeout);
    Events takeEvents();
    // Any thread: ends the current or the next waitEvents at once. Allocates nothing.
    void wake();
    // False while the window is minimised, hidden, unmapped or fully covered: nothing
    // is drawn then.
    bool drawable();
    bool beginFrame();
    // Ends the GUI frame and builds its draw lists (ImGui::GetDrawData); present calls it
    // when the caller has not.
    void endFrame();
    void present();
    void setRawInputHook(RawInputHook hook, void* data);
    // Linux: a descriptor to watch in waitEvents besides the window's own (the hotkey
    // listener's X connection), -1 for none. Windows: unused.
    void setExtraWaitHandle(int descriptor);
    // HWND on Windows; the GLFW window on Linux.
    void* nativeHandle() const;
    // The user asked to close the window (the host destroys it in its stop sequence).
    bool closeRequested() const;
    // Shows the window if hidden or minimised and asks for the keyboard focus (a second
    // start of the program lands here).
    void bringToFront();
    // The files dropped onto the window since the last call (no paths when none).
    DroppedFiles takeDroppedFiles();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::ui
