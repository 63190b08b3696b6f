// Windows studio window: a Win32 window, Direct3D 11 (hardware, else WARP) and the
// Dear ImGui Win32/DX11 back ends.
#include "ui/studio_window.h"

#include <d3d11.h>
#include <windows.h>

#include <string>

#include "backends/imgui_impl_dx11.h"
#include "backends/imgui_impl_win32.h"
#include "imgui.h"
#include "platform/utf8.h"
#include "ui/studio_gui_context.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wParam,
                                                             LPARAM lParam);

namespace vellantro::ui {

namespace {

constexpr wchar_t kClassName[] = L"VellantroStudioWindow";

template <typename T>
void release(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

struct StudioWindow::Impl {
    HWND hwnd = nullptr;
    ATOM classAtom = 0;
    bool closeRequested = false;
    bool platformReady = false;
    bool rendererReady = false;
    ImGuiContext* guiContext = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* deviceContext = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* renderTarget = nullptr;
    RawInputHook rawInputHook = nullptr;
    void* rawInputHookData = nullptr;

    bool createRenderTarget() {
        ID3D11Texture2D* backBuffer = nullptr;
        if (FAILED(swapChain->GetBuffer(0, IID_PPV_ARGS(&backBuffer)))) {
            return false;
        }
        HRESULT hr = device->CreateRenderTargetView(backBuffer, nullptr, &renderTarget);
        backBuffer->Release();
        return SUCCEEDED(hr);
    }

    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam) {
        if (rawInputHook != nullptr) {
            rawInputHook(rawInputHookData, msg, static_cast<std::intptr_t>(lParam));
        }
        if (guiContext != nullptr) {
            ImGui::SetCurrentContext(guiContext);
            if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wParam, lParam)) {
                return 1;
            }
        }
        switch (msg) {
            case WM_CLOSE:
                closeRequested = true;
                return 0;
            case WM_GETMINMAXINFO: {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize.x = kMinimumWidth;
                info->ptMinTrackSize.y = kMinimumHeight;
                return 0;
            }
            case WM_SIZE:
                if (wParam != SIZE_MINIMIZED && swapChain != nullptr) {
                    release(renderTarget);
                    deviceContext->OMSetRenderTargets(0, nullptr, nullptr);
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
}

bool StudioWindow::create(std::string_view titleUtf8, bool show) {
    Impl& s = *impl_;
    if (s.hwnd != nullptr || s.classAtom != 0) {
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
    const std::wstring title(title16.begin(), title16.end());
    if (CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, kInitialWidth, kInitialHeight, nullptr, nullptr, instance,
                        &s) == nullptr) {
        s.hwnd = nullptr;
        return false;
    }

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
    const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string font =
        n > 0 && n < MAX_PATH ? std::string(windows) + "/Fonts/segoeui.ttf" : std::string();
    s.guiContext = createStudioGuiContext(font.c_str());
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

bool StudioWindow::beginFrame() {
    Impl& s = *impl_;
    if (!s.rendererReady || s.closeRequested) {
        return false;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            s.closeRequested = true;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (s.closeRequested || s.renderTarget == nullptr) {
        return false;
    }
    ImGui::SetCurrentContext(s.guiContext);
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    return true;
}

void StudioWindow::present() {
    Impl& s = *impl_;
    ImGui::SetCurrentContext(s.guiContext);
    ImGui::Render();
    s.deviceContext->OMSetRenderTargets(1, &s.renderTarget, nullptr);
    s.deviceContext->ClearRenderTargetView(s.renderTarget, kWindowClearColour);
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    s.swapChain->Present(1, 0);
}

void StudioWindow::setRawInputHook(RawInputHook hook, void* data) {
    impl_->rawInputHook = hook;
    impl_->rawInputHookData = data;
}

void* StudioWindow::nativeHandle() const {
    return impl_->hwnd;
}

bool StudioWindow::closeRequested() const {
    return impl_->closeRequested;
}

void StudioWindow::bringToFront() {
    HWND hwnd = impl_->hwnd;
    if (hwnd == nullptr) {
        return;
    }
    ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
    // Allowed because the second start handed the foreground on before asking.
    SetForegroundWindow(hwnd);
}

}  // namespace vellantro::ui
