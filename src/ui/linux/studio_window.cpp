// Linux studio window: GLFW + OpenGL 3 + the Dear ImGui GLFW/OpenGL3 back ends.
#include "ui/studio_window.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <string>
#include <thread>

#include "backends/imgui_impl_glfw.h"
#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "ui/studio_gui_context.h"

namespace vellantro::ui {

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kGlslVersion = "#version 130";
// Where the display gives no vertical blank (Xvfb, software GL), frames are paced here.
constexpr auto kMinimumFramePeriod = std::chrono::microseconds(16667);

}  // namespace

struct StudioWindow::Impl {
    GLFWwindow* window = nullptr;
    bool glfwReady = false;
    bool closeRequested = false;
    bool platformReady = false;
    bool rendererReady = false;
    ImGuiContext* guiContext = nullptr;
    RawInputHook rawInputHook = nullptr;
    void* rawInputHookData = nullptr;
    std::chrono::steady_clock::time_point lastPresent{};
};

StudioWindow::StudioWindow() : impl_(std::make_unique<Impl>()) {}

StudioWindow::~StudioWindow() {
    Impl& s = *impl_;
    if (s.guiContext != nullptr) {
        ImGui::SetCurrentContext(s.guiContext);
        if (s.rendererReady) {
            ImGui_ImplOpenGL3_Shutdown();
        }
        if (s.platformReady) {
            ImGui_ImplGlfw_Shutdown();
        }
        ImGui::DestroyContext(s.guiContext);
    }
    if (s.window != nullptr) {
        glfwDestroyWindow(s.window);
    }
    if (s.glfwReady) {
        glfwTerminate();
    }
}

bool StudioWindow::create(std::string_view titleUtf8, bool show) {
    Impl& s = *impl_;
    if (s.glfwReady) {
        return false;
    }
    if (glfwInit() != GLFW_TRUE) {
        return false;
    }
    s.glfwReady = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, show ? GLFW_TRUE : GLFW_FALSE);
    const std::string title(titleUtf8);
    s.window = glfwCreateWindow(kInitialWidth, kInitialHeight, title.c_str(), nullptr, nullptr);
    if (s.window == nullptr) {
        return false;
    }
    glfwSetWindowSizeLimits(s.window, kMinimumWidth, kMinimumHeight, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwMakeContextCurrent(s.window);
    glfwSwapInterval(1);

    s.guiContext = createStudioGuiContext(kFontPath);
    s.platformReady = ImGui_ImplGlfw_InitForOpenGL(s.window, true);
    s.rendererReady = ImGui_ImplOpenGL3_Init(kGlslVersion);
    return s.platformReady && s.rendererReady;
}

bool StudioWindow::beginFrame() {
    Impl& s = *impl_;
    if (!s.rendererReady || s.closeRequested) {
        return false;
    }
    glfwPollEvents();
    if (glfwWindowShouldClose(s.window)) {
        s.closeRequested = true;
    }
    if (s.rawInputHook != nullptr) {
        s.rawInputHook(s.rawInputHookData, kPumpMessage, 0);
    }
    if (s.closeRequested) {
        return false;
    }
    ImGui::SetCurrentContext(s.guiContext);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    return true;
}

void StudioWindow::present() {
    Impl& s = *impl_;
    ImGui::SetCurrentContext(s.guiContext);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(s.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kWindowClearColour[0], kWindowClearColour[1], kWindowClearColour[2],
                 kWindowClearColour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(s.window);
    const auto now = std::chrono::steady_clock::now();
    if (now - s.lastPresent < kMinimumFramePeriod) {
        std::this_thread::sleep_for(kMinimumFramePeriod - (now - s.lastPresent));
    }
    s.lastPresent = std::chrono::steady_clock::now();
}

void StudioWindow::setRawInputHook(RawInputHook hook, void* data) {
    impl_->rawInputHook = hook;
    impl_->rawInputHookData = data;
}

void* StudioWindow::nativeHandle() const {
    return impl_->window;
}

bool StudioWindow::closeRequested() const {
    return impl_->closeRequested;
}

void StudioWindow::bringToFront() {
    GLFWwindow* window = impl_->window;
    if (window == nullptr) {
        return;
    }
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE) {
        glfwRestoreWindow(window);
    }
    glfwShowWindow(window);
    // Raises the window through the window manager, or directly where none runs.
    glfwFocusWindow(window);
}

}  // namespace vellantro::ui
