// MessageBoxW pairing question (network thread, Windows).
#include "net/win32/win32_pairing_dialog.h"

#include <windows.h>

#include "net/pairing_text.h"

namespace vellantro::net {

Win32PairingDialog::Win32PairingDialog(std::u16string title, std::u16string question)
    : title_(std::move(title)), question_(std::move(question)) {}

bool Win32PairingDialog::ask(std::string_view label) {
    // The escaped label is ASCII: one byte widens to one code unit.
    const std::u16string wideLabel(label.begin(), label.end());
    const std::u16string text = insertPairingLabel(question_, wideLabel);
    const int choice = MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                                   reinterpret_cast<const wchar_t*>(title_.c_str()),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    return choice != IDYES;
}

}  // namespace vellantro::net
