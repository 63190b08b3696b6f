// MessageBoxW pairing question (network thread) and its dismissal (any thread).
#include "net/win32/win32_pairing_dialog.h"

#include <windows.h>

#include "net/pairing_text.h"

namespace vellantro::net {

namespace {

// The message box is a dialog window of the asking thread; "No" is its IDNO command.
BOOL CALLBACK pressNo(HWND window, LPARAM) {
    wchar_t className[16] = {};
    if (GetClassNameW(window, className, 16) > 0 && lstrcmpW(className, L"#32770") == 0) {
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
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
    // The escaped label is ASCII: one byte widens to one code unit.
    const std::u16string wideLabel(label.begin(), label.end());
    const std::u16string text = insertPairingLabel(question_, wideLabel);
    askingThread_.store(GetCurrentThreadId());
    asking_.store(true);
    // A cancel that came between the first check and here would find no box to press.
    if (cancelled_.load()) {
        asking_.store(false);
        return PairingAnswer::Cancelled;
    }
    const int choice = MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                                   reinterpret_cast<const wchar_t*>(title_.c_str()),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    asking_.store(false);
    if (cancelled_.load()) {
        return PairingAnswer::Cancelled;
    }
    return choice == IDYES ? PairingAnswer::Approved : PairingAnswer::Refused;
}

void Win32PairingDialog::cancel() {
    cancelled_.store(true);
    // The box may still be on its way up: press No until the asking thread returns.
    for (int attempt = 0; attempt < kDismissAttempts && asking_.load(); ++attempt) {
        EnumThreadWindows(askingThread_.load(), pressNo, 0);
        Sleep(kDismissRetryMs);
    }
}

void Win32PairingDialog::resume() {
    cancelled_.store(false);
}

}  // namespace vellantro::net
