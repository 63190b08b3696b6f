// MessageBoxW pairing question (pairing question thread) and its dismissal (any thread).
#include "net/win32/win32_pairing_dialog.h"

#include <windows.h>

#include "net/pairing_text.h"
#include "platform/utf8.h"

namespace vellantro::net {

namespace {

// The message box is a dialog window of the asking thread; "Cancel" ("Not now") is its
// IDCANCEL command.
BOOL CALLBACK pressCancel(HWND window, LPARAM) {
    wchar_t className[16] = {};
    if (GetClassNameW(window, className, 16) > 0 && lstrcmpW(className, L"#32770") == 0) {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    return TRUE;
}

}  // namespace

Win32PairingDialog::Win32PairingDialog(std::u16string title, std::u16string question)
    : title_(std::move(title)), question_(std::move(question)) {}

PairingAnswer Win32PairingDialog::ask(std::string_view label) {
    if (cancelled_.load()) {
        return PairingAnswer::Cancelled;
    }
    // The label is valid UTF-8 text (displayPairingLabel), so the conversion cannot fail.
    const std::u16string wideLabel = platform::utf8ToUtf16(label);
    const std::u16string text = insertPairingLabel(question_, wideLabel);
    askingThread_.store(GetCurrentThreadId());
    asking_.store(true);
    // A cancel that came between the first check and here would find no box to press.
    if (cancelled_.load()) {
        asking_.store(false);
        return PairingAnswer::Cancelled;
    }
    const int choice =
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                    reinterpret_cast<const wchar_t*>(title_.c_str()),
                    MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3 | MB_SETFOREGROUND);
    asking_.store(false);
    if (cancelled_.load()) {
        return PairingAnswer::Cancelled;
    }
    // Return takes the default button and Escape or closing the box gives IDCANCEL: only
    // a deliberate click (or Alt+N) on No blocks the phone.
    switch (choice) {
        case IDYES:
            return PairingAnswer::Approved;
        case IDNO:
            return PairingAnswer::Refused;
        default:
            return PairingAnswer::NotNow;
    }
}

void Win32PairingDialog::cancel() {
    cancelled_.store(true);
    // The box may still be on its way up: press Cancel until the asking thread returns.
    for (int attempt = 0; attempt < kDismissAttempts && asking_.load(); ++attempt) {
        EnumThreadWindows(askingThread_.load(), pressCancel, 0);
        Sleep(kDismissRetryMs);
    }
}

void Win32PairingDialog::resume() {
    cancelled_.store(false);
}

}  // namespace vellantro::net
