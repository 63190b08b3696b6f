// Linux studio window: GLFW + OpenGL 3 + the Dear ImGui GLFW/OpenGL3 back ends.
#include "ui/studio_window.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "backends/imgui_impl_glfw.h"
#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "ui/studio_gui_context.h"

// From GLFW's native-access header, which also wants the XRandR headers.
extern "C" Display* glfwGetX11Display(void);

namespace vellantro::ui {

namespace {

// Runs a GLFW window whose frames Dear ImGui draws through OpenGL 3, and turns input, exposure,
// file drops and wake-ups into state the caller collects. GLFW callbacks fill events and dropped
// in Impl while pump() polls; takeEvents and takeDroppedFiles hand them over and clear them.
// create comes first. A frame is then beginFrame, an optional endFrame and present, with
// waitEvents sleeping between frames until something arrives. wake() writes to an eventfd, which
// ends that sleep. Once a close is noticed, waitEvents and beginFrame return false.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// GLSL 1.30 is the shading language of OpenGL 3.0, the version create asks for, so the two have to
// change together.
constexpr const char* kGlslVersion = "#version 130";

}  // namespace

// The ready flags and handles record how far create got, so the destructor undoes just the steps
// that succeeded. closeRequested is never reset once set.
struct StudioWindow::Impl {
    GLFWwindow* window = nullptr;
    bool glfwReady = false;
    bool closeRequested = false;
    bool platformReady = false;
    // Set last in create; waitEvents and beginFrame refuse to run without it.
    bool rendererReady = false;
    ImGuiContext* guiContext = nullptr;
    RawInputHook rawInputHook = nullptr;
    void* rawInputHookData = nullptr;
    int wakeDescriptor = -1;  // an eventfd: wake() adds to it, waitEvents drains it
    // -1 when there is none. Nothing here reads from it, so its owner must drain it, or each later
    // sleep ends at once.
    int extraDescriptor = -1;
    bool frameEnded = false;
    Events events;

    static Impl& of(GLFWwindow* window) {
        return *static_cast<Impl*>(glfwGetWindowUserPointer(window));
    }
    // Registered before the GUI back end, which chains to them.
    void watchInput() {
        // The callbacks find their Impl through this pointer, so it is set before any of them is
        // registered. They are lambdas without captures because GLFW takes plain function
        // pointers.
        glfwSetWindowUserPointer(window, this);
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { of(w).onInput(); });
        glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { of(w).onInput(); });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { of(w).onInput(); });
        glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { of(w).onInput(); });
        glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { of(w).onInput(); });
        glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { of(w).onInput(); });
        glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { of(w).onInput(); });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { of(w).onExposed(); });
        glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { of(w).onExposed(); });
        glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { of(w).onExposed(); });
        glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
            of(w).onDrop(count, paths);
        });
    }
    void onInput() { events.input = true; }
    void onExposed() {
        events.input = true;
        events.exposed = true;
    }

    // Reading an eventfd resets its counter, so three wake() calls before one read give a count of
    // 3 and a single woken flag. The descriptor does not block: with no wake-up pending the read
    // fails and the flag stays as it was.
    void drainWake() {
        std::uint64_t count = 0;
        if (read(wakeDescriptor, &count, sizeof count) == sizeof count && count > 0) {
            events.woken = true;
        }
    }

    // Blocks until the X connection, the wake-up or the extra descriptor has something,
    // or `timeout` passes. Events Xlib already read off the socket count as ready.
    void sleepUntilReady(std::chrono::milliseconds timeout) {
        Display* display = glfwGetX11Display();
        // XPending also flushes queued requests when its queue is empty, so nothing stays unsent
        // during the sleep.
        if (display == nullptr || XPending(display) > 0) {
            return;
        }
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0},
                         {wakeDescriptor, POLLIN, 0},
                         {extraDescriptor, POLLIN, 0}};
        // The extra descriptor sits last in the array, so a count of 2 leaves it out.
        const nfds_t count = extraDescriptor >= 0 ? 3 : 2;
        // The cap keeps the cast within int: a timeout of 90000 ms sleeps at most 60000.
        const int ms = static_cast<int>(std::min<std::int64_t>(timeout.count(), 60000));
        while (poll(fds, count, ms) < 0 && errno == EINTR) {
        }
    }

    // Polling comes first because it runs the callbacks and updates GLFW's close flag, which is
    // read below. The raw input hook runs on every pump, including the one that notices the close.
    bool pump() {
        glfwPollEvents();
        drainWake();
        if (glfwWindowShouldClose(window)) {
            closeRequested = true;
        }
        if (rawInputHook != nullptr) {
            rawInputHook(rawInputHookData, kPumpMessage, 0);
        }
        return !closeRequested;
    }
    // Paths from successive drops add up until they are taken, while x and y hold the point of the
    // latest drop.
    DroppedFiles dropped;

    // GLFW hands dropped files over as UTF-8 paths; it updates the cursor position
    // while a drag is over the window, so that is where they were dropped.
    void onDrop(int count, const char** paths) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        dropped.x = static_cast<float>(x);
        dropped.y = static_cast<float>(y);
        for (int i = 0; i < count; ++i) {
            // GLFW keeps these strings only until the callback returns, so each path is copied.
            dropped.paths.emplace_back(paths[i]);
        }
        onInput();
    }
};

StudioWindow::StudioWindow() : impl_(std::make_unique<Impl>()) {}

// Tears down in the reverse order of create. The OpenGL back end goes first because it frees its
// objects while the window's GL context still exists.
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
    if (s.wakeDescriptor >= 0) {
        close(s.wakeDescriptor);
    }
}

bool StudioWindow::create(std::string_view titleUtf8, bool show) {
    Impl& s = *impl_;
    if (s.glfwReady) {
        return false;
    }
    s.wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeDescriptor < 0 || glfwInit() != GLFW_TRUE) {
        return false;
    }
    s.glfwReady = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, show ? GLFW_TRUE : GLFW_FALSE);
    // A string_view need not end in a null, which GLFW's title argument requires.
    const std::string title(titleUtf8);
    s.window = glfwCreateWindow(kInitialWidth, kInitialHeight, title.c_str(), nullptr, nullptr);
    if (s.window == nullptr) {
        return false;
    }
    glfwSetWindowSizeLimits(s.window, kMinimumWidth, kMinimumHeight, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    // The swap interval and the OpenGL back end below both act on the current context.
    glfwMakeContextCurrent(s.window);
    glfwSwapInterval(1);
    s.watchInput();

    s.guiContext = createStudioGuiContext(kFontPath);
    s.platformReady = ImGui_ImplGlfw_InitForOpenGL(s.window, true);
    s.rendererReady = ImGui_ImplOpenGL3_Init(kGlslVersion);
    return s.platformReady && s.rendererReady;
}

bool StudioWindow::waitEvents(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    if (!s.rendererReady || s.closeRequested) {
        return false;
    }
    // A zero or negative timeout skips the sleep and just pumps; poll itself would take a negative
    // one as no limit.
    if (timeout.count() > 0) {
        s.sleepUntilReady(timeout);
    }
    return s.pump();
}

StudioWindow::Events StudioWindow::takeEvents() {
    const Events events = impl_->events;
    impl_->events = {};
    return events;
}

void StudioWindow::wake() {
    const std::uint64_t one = 1;
    // A full counter already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(impl_->wakeDescriptor, &one, sizeof one);
}

bool StudioWindow::drawable() {
    Impl& s = *impl_;
    if (s.window == nullptr || glfwGetWindowAttrib(s.window, GLFW_ICONIFIED) == GLFW_TRUE ||
        glfwGetWindowAttrib(s.window, GLFW_VISIBLE) == GLFW_FALSE) {
        return false;
    }
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(s.window, &width, &height);
    return width > 0 && height > 0;
}

void StudioWindow::setExtraWaitHandle(int descriptor) {
    impl_->extraDescriptor = descriptor;
}

// Pumps again so that input arriving since waitEvents reaches this frame. On false no GUI frame
// has been started, so there is nothing to end or present.
bool StudioWindow::beginFrame() {
    Impl& s = *impl_;
    if (!s.rendererReady || s.closeRequested || !s.pump()) {
        return false;
    }
    s.frameEnded = false;
    ImGui::SetCurrentContext(s.guiContext);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    return true;
}

void StudioWindow::endFrame() {
    Impl& s = *impl_;
    ImGui::SetCurrentContext(s.guiContext);
    ImGui::Render();
    s.frameEnded = true;
}

void StudioWindow::present() {
    Impl& s = *impl_;
    // endFrame builds the draw data without drawing it. A caller that has not ended the frame gets
    // that done here, and the flag prevents a second Render.
    if (!s.frameEnded) {
        endFrame();
    }
    s.frameEnded = false;
    int width = 0;
    int height = 0;
    // The viewport is in framebuffer pixels, which can differ from the window's size on a scaled
    // display.
    glfwGetFramebufferSize(s.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kWindowClearColour[0], kWindowClearColour[1], kWindowClearColour[2],
                 kWindowClearColour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(s.window);
}

void StudioWindow::setRawInputHook(RawInputHook hook, void* data) {
    impl_->rawInputHook = hook;
    impl_->rawInputHookData = data;
}

void* StudioWindow::nativeHandle() const {
    return impl_->window;
}

DroppedFiles StudioWindow::takeDroppedFiles() {
    return std::exchange(impl_->dropped, DroppedFiles{});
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
