// Windows studio window: a Win32 window, Direct3D 11 (hardware, else WARP) and the
// Dear ImGui Win32/DX11 back ends.
#include "ui/studio_window.h"

#include <d3d11.h>
#include <windows.h>
// After windows.h: the drop functions need its types.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "backends/imgui_impl_dx11.h"
#include "backends/imgui_impl_win32.h"
#include "imgui.h"
#include "platform/utf8.h"
#include "ui/studio_gui_context.h"

// The back end's header leaves this declaration to its user, so as not to need windows.h itself.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam);

namespace vellantro::ui {

namespace {

constexpr wchar_t kClassName[] = L"VellantroStudioWindow";

// Clears the pointer as well, so a second call does nothing and null reliably means "not there",
// which pump() and the WM_SIZE branch test.
template <typename T>
void release(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

// The window stores this object's address and every message comes back through it, so the object
// must not move or die while the window exists.
struct StudioWindow::Impl {
    HWND hwnd = nullptr;
    ATOM classAtom = 0;
    bool closeRequested = false;
    // The two ready flags record which back end has started, so the destructor shuts down only
    // those.
    bool platformReady = false;
    bool rendererReady = false;
    ImGuiContext* guiContext = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* deviceContext = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* renderTarget = nullptr;
    RawInputHook rawInputHook = nullptr;
    void* rawInputHookData = nullptr;
    HANDLE wakeEvent = nullptr;  // auto-reset: wake() sets it, waitEvents consumes it
    bool occluded = false;       // the last Present found nothing of the window visible
    bool frameEnded = false;
    // Collects until takeEvents() fetches and clears it.
    Events events;

    // Only what the user does to this window counts as input: raw keys arrive for every
    // key pressed anywhere, and the system sends hit tests and the like on its own.
    void noteEvent(UINT msg) {
        // These also mean that the picture has to be drawn again, hence both flags.
        if (msg == WM_PAINT || msg == WM_SIZE || msg == WM_SHOWWINDOW) {
            events.input = true;
            events.exposed = true;
        } else if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||
                   (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || msg == WM_MOUSELEAVE ||
                   msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == WM_CAPTURECHANGED ||
                   (msg >= WM_IME_STARTCOMPOSITION && msg <= WM_IME_KEYLAST)) {
            events.input = true;
        }
    }

    // Empties the message queue. Dispatching runs handle(), so closeRequested and renderTarget can
    // change inside the loop and are read only after it. False also when a failed resize has left
    // no render target to draw to.
    bool pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT belongs to the thread and not to a window, so handle() never sees it.
            if (msg.message == WM_QUIT) {
                closeRequested = true;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return !closeRequested && renderTarget != nullptr;
    }

    DroppedFiles dropped;

    // Adds to what earlier drops left, so several drops before takeDroppedFiles() keep all their
    // paths, with the position of the last one.
    void takeDrop(HDROP drop) {
        POINT point{};
        DragQueryPoint(drop, &point);
        dropped.x = static_cast<float>(point.x);
        dropped.y = static_cast<float>(point.y);
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            // The length leaves out the terminator, which the call still writes: an 8-character
            // path needs 9. The resize then drops it again, and a path not copied in full is left
            // out.
            std::wstring path(length + 1, L'\0');
            if (DragQueryFileW(drop, i, path.data(), length + 1) == length) {
                path.resize(length);
                dropped.paths.emplace_back(path);
            }
        }
        // Frees the drop's memory; the handle must not be used after this.
        DragFinish(drop);
    }

    bool createRenderTarget() {
        ID3D11Texture2D* backBuffer = nullptr;
        if (FAILED(swapChain->GetBuffer(0, IID_PPV_ARGS(&backBuffer)))) {
            return false;
        }
        HRESULT hr = device->CreateRenderTargetView(backBuffer, nullptr, &renderTarget);
        // The view holds its own reference to the buffer. Keeping this one as well would make
        // every later ResizeBuffers fail.
        backBuffer->Release();
        return SUCCEEDED(hr);
    }

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) {
        // The hook comes first, so it also sees the messages that ImGui takes for itself below.
        if (rawInputHook != nullptr) {
            rawInputHook(rawInputHookData, msg, static_cast<std::intptr_t>(lParam));
        }
        noteEvent(msg);
        // Null until create() has made the context and again once the destructor has destroyed it;
        // the window gets messages in both phases.
        if (guiContext != nullptr) {
            ImGui::SetCurrentContext(guiContext);
            if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wParam, lParam)) {
                return 1;
            }
        }
        switch (msg) {
            case WM_CLOSE:
                // Only noted: passing the message on to DefWindowProcW would destroy the window
                // while the device still draws to it. The destructor does that later.
                closeRequested = true;
                return 0;
            case WM_DROPFILES:
                takeDrop(reinterpret_cast<HDROP>(wParam));
                return 0;
            case WM_GETMINMAXINFO: {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize.x = kMinimumWidth;
                info->ptMinTrackSize.y = kMinimumHeight;
                return 0;
            }
            case WM_SIZE:
                // Minimizing reports a size of 0 by 0, so the buffers keep their old one. The swap
                // chain is still null for sizes sent during window creation.
                if (wParam != SIZE_MINIMIZED && swapChain != nullptr) {
                    // ResizeBuffers fails while anything refers to the old buffers, so the view is
                    // released and also unbound from the context first.
                    release(renderTarget);
                    deviceContext->OMSetRenderTargets(0, nullptr, nullptr);
                    // The 0 buffers and the unknown format keep what the swap chain has. If this
                    // fails, renderTarget stays null and pump() reports it.
                    if (SUCCEEDED(swapChain->ResizeBuffers(0, LOWORD(lParam), HIWORD(lParam),
                                                           DXGI_FORMAT_UNKNOWN, 0))) {
                        createRenderTarget();
                    }
                }
                return 0;
            default:
                return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        Impl* self = nullptr;
        // The object arrives as the last argument of CreateWindowExW and is kept in the window's
        // user data for later messages. The handle is stored here because further messages need it
        // before CreateWindowExW returns. The few messages sent ahead of this one find no object
        // and get the default handling.
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            self = static_cast<Impl*>(cs->lpCreateParams);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->hwnd = hwnd;
        } else {
            self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        }
        if (self == nullptr) {
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
        return self->handle(msg, wParam, lParam);
    }
};

StudioWindow::StudioWindow() : impl_(std::make_unique<Impl>()) {}

// Goes backwards through create() and copes with one that stopped halfway. The back ends need
// their context and the device, so they go first. The context pointer is cleared before
// DestroyWindow, whose messages still run through handle(). The class can be unregistered only
// once its window is gone.
StudioWindow::~StudioWindow() {
    Impl& s = *impl_;
    if (s.guiContext != nullptr) {
        ImGui::SetCurrentContext(s.guiContext);
        if (s.rendererReady) {
            ImGui_ImplDX11_Shutdown();
        }
        if (s.platformReady) {
            ImGui_ImplWin32_Shutdown();
        }
        ImGui::DestroyContext(s.guiContext);
        s.guiContext = nullptr;
    }
    release(s.renderTarget);
    release(s.swapChain);
    release(s.deviceContext);
    release(s.device);
    if (s.hwnd != nullptr) {
        DestroyWindow(s.hwnd);
    }
    if (s.classAtom != 0) {
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    }
    if (s.wakeEvent != nullptr) {
        CloseHandle(s.wakeEvent);
    }
}

// Stops at the first failure and leaves what exists to the destructor. Once the class is
// registered a further call returns false, so after a later failure a new object is needed.
bool StudioWindow::create(std::string_view titleUtf8, bool show) {
    Impl& s = *impl_;
    if (s.hwnd != nullptr || s.classAtom != 0) {
        return false;
    }
    s.wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (s.wakeEvent == nullptr) {
        return false;
    }
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Impl::windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    s.classAtom = RegisterClassExW(&wc);
    if (s.classAtom == 0) {
        return false;
    }
    std::u16string title16;
    try {
        title16 = platform::utf8ToUtf16(titleUtf8);
    } catch (const std::exception&) {
        return false;
    }
    // wchar_t has 16 bits on Windows, so the units are copied one to one, surrogate pairs
    // included.
    const std::wstring title(title16.begin(), title16.end());
    if (CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, kInitialWidth, kInitialHeight, nullptr, nullptr, instance,
                        &s) == nullptr) {
        // WM_NCCREATE may already have stored a handle although the creation failed; the
        // destructor must not destroy that window again.
        s.hwnd = nullptr;
        return false;
    }
    DragAcceptFiles(s.hwnd, TRUE);

    // Width and height stay 0, which takes them from the window's client area.
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferCount = 2;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.OutputWindow = s.hwnd;
    sd.SampleDesc.Count = 1;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    D3D_FEATURE_LEVEL got{};
    // WARP, the software renderer, is tried only when the hardware fails. Each failed attempt is
    // released so the next starts from null pointers.
    for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        HRESULT hr =
            D3D11CreateDeviceAndSwapChain(nullptr, type, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                          &sd, &s.swapChain, &s.device, &got, &s.deviceContext);
        if (SUCCEEDED(hr)) {
            break;
        }
        release(s.swapChain);
        release(s.deviceContext);
        release(s.device);
    }
    if (s.device == nullptr || !s.createRenderTarget()) {
        return false;
    }

    char windows[MAX_PATH];
    // Returns 0 on failure and the size needed when the buffer is too short, so both cases are
    // ruled out before the path is used.
    const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string font =
        n > 0 && n < MAX_PATH ? std::string(windows) + "/Fonts/segoeui.ttf" : std::string();
    s.guiContext = createStudioGuiContext(font.c_str());
    // Both results are stored before either is tested, so the destructor knows about each.
    s.platformReady = ImGui_ImplWin32_Init(s.hwnd);
    s.rendererReady = ImGui_ImplDX11_Init(s.device, s.deviceContext);
    if (!s.platformReady || !s.rendererReady) {
        return false;
    }
    if (show) {
        ShowWindow(s.hwnd, SW_SHOWDEFAULT);
    }
    return true;
}

bool StudioWindow::waitEvents(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    if (!s.rendererReady || s.closeRequested) {
        return false;
    }
    // Longer waits are cut to a minute: five minutes become 60000 ms.
    const DWORD ms = static_cast<DWORD>(std::min<std::int64_t>(timeout.count(), 60000));
    // MWMO_INPUTAVAILABLE also returns for messages that an earlier peek saw but left in the
    // queue; without it they would wait for the next new one.
    const DWORD woke = MsgWaitForMultipleObjectsEx(1, &s.wakeEvent, ms > 0 ? ms : 0, QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    // The first object is the wake event, which this wait has reset. Messages give the next number
    // up; they are pumped in either case.
    if (woke == WAIT_OBJECT_0) {
        s.events.woken = true;
    }
    return s.pump();
}

StudioWindow::Events StudioWindow::takeEvents() {
    const Events events = impl_->events;
    impl_->events = {};
    return events;
}

// Several calls before the next wait merge into one wake-up, because the event is only set or not
// set.
void StudioWindow::wake() {
    SetEvent(impl_->wakeEvent);
}

bool StudioWindow::drawable() {
    Impl& s = *impl_;
    if (s.hwnd == nullptr || IsIconic(s.hwnd) || !IsWindowVisible(s.hwnd)) {
        return false;
    }
    // A covered window shows nothing, so Present would return at once: ask instead.
    if (s.occluded && s.swapChain != nullptr) {
        // The test flag presents nothing and only reports the state. Once the window shows again,
        // exposed asks for a fresh picture.
        s.occluded = s.swapChain->Present(0, DXGI_PRESENT_TEST) == DXGI_STATUS_OCCLUDED;
        if (!s.occluded) {
            s.events.exposed = true;
        }
    }
    return !s.occluded;
}

// Does nothing here: waitEvents() waits only for its own event and the message queue.
void StudioWindow::setExtraWaitHandle(int) {}

// Messages are pumped first so that this frame sees the newest input. The back ends then set up
// size, time and input, which ImGui::NewFrame needs. After true the frame must be closed with
// endFrame() or present().
bool StudioWindow::beginFrame() {
    Impl& s = *impl_;
    if (!s.rendererReady || s.closeRequested || !s.pump()) {
        return false;
    }
    s.frameEnded = false;
    ImGui::SetCurrentContext(s.guiContext);
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    return true;
}

// Builds the draw data without showing it; frameEnded keeps present() from closing the same frame
// twice.
void StudioWindow::endFrame() {
    Impl& s = *impl_;
    ImGui::SetCurrentContext(s.guiContext);
    ImGui::Render();
    s.frameEnded = true;
}

void StudioWindow::present() {
    Impl& s = *impl_;
    if (!s.frameEnded) {
        endFrame();
    }
    s.frameEnded = false;
    // Bound for every frame, since a resize unbinds the view and makes a new one.
    s.deviceContext->OMSetRenderTargets(1, &s.renderTarget, nullptr);
    s.deviceContext->ClearRenderTargetView(s.renderTarget, kWindowClearColour);
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    // Waits for the next vertical blank, which paces the loop. A covered window returns without
    // that wait, so the result is kept for drawable().
    s.occluded = s.swapChain->Present(1, 0) == DXGI_STATUS_OCCLUDED;
}

// The data pointer is handed back with each message, so it must stay valid until the hook is
// replaced.
void StudioWindow::setRawInputHook(RawInputHook hook, void* data) {
    impl_->rawInputHook = hook;
    impl_->rawInputHookData = data;
}

void* StudioWindow::nativeHandle() const {
    return impl_->hwnd;
}

DroppedFiles StudioWindow::takeDroppedFiles() {
    return std::exchange(impl_->dropped, DroppedFiles{});
}

bool StudioWindow::closeRequested() const {
    return impl_->closeRequested;
}

void StudioWindow::bringToFront() {
    HWND hwnd = impl_->hwnd;
    if (hwnd == nullptr) {
        return;
    }
    // SW_SHOW would leave a minimized window minimized, while SW_RESTORE would shrink a maximized
    // one; hence the choice.
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    // Allowed because the second start handed the foreground on before asking.
    SetForegroundWindow(hwnd);
}

}  // namespace vellantro::ui
