// The system's open-file dialog for pad imports. Main thread.
#include "ui/win32/win32_import_dialog.h"

#include <windows.h>
// commdlg.h needs the types of windows.h.
#include <commdlg.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/locale_catalog.h"
#include "platform/utf8.h"

namespace vellantro::ui {
namespace {

// Room for the longest path Windows allows, 32767 characters, and its terminator.
constexpr std::size_t kPathBufferChars = 32768;
constexpr std::u16string_view kSoundPattern = u"*.wav;*.mp3;*.ogg";

// Text that cannot be converted becomes empty, so a bad translation does not stop the import.
std::u16string wideText(const std::string& utf8) {
    try {
        return platform::utf8ToUtf16(utf8);
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace

std::unique_ptr<ImportDialog> makeImportDialog() {
    return std::make_unique<Win32ImportDialog>();
}

// Returns only once the dialog is closed. The old answer is dropped first, so cancelling leaves
// nothing for poll() to find. The filter, title and path buffers must live until the call returns,
// as the structure only points to them.
void Win32ImportDialog::open(int pad, const core::LocaleCatalog& catalog) {
    answer_.reset();
    const std::u16string title = wideText(catalog.text(core::MessageKey::ui_import));
    // One filter entry: description, pattern, and the list's closing terminator.
    std::u16string filter = wideText(catalog.text(core::MessageKey::ui_import_filter));
    filter.push_back(u'\0');
    filter.append(kSoundPattern);
    filter.push_back(u'\0');
    filter.push_back(u'\0');
    std::vector<wchar_t> path(kPathBufferChars, L'\0');

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = GetActiveWindow();
    dialog.lpstrFilter = reinterpret_cast<const wchar_t*>(filter.c_str());
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrTitle = reinterpret_cast<const wchar_t*>(title.c_str());
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    // Zero means cancelled or failed; both leave the answer empty.
    if (GetOpenFileNameW(&dialog) != 0) {
        answer_ = ImportChoice{pad, std::filesystem::path(path.data())};
    }
}

std::optional<ImportChoice> Win32ImportDialog::poll(const core::LocaleCatalog&) {
    std::optional<ImportChoice> answer = std::move(answer_);
    // Moving from an optional leaves it holding a moved-from value. Without the reset, isOpen()
    // would stay true and the next poll would answer again.
    answer_.reset();
    return answer;
}

}  // namespace vellantro::ui
