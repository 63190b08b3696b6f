// Windows environment for tests. Values are UTF-8 inside the program and set through the
// wide CRT calls, so the process's UTF-16 environment carries them unchanged (the narrow
// calls would reinterpret the bytes in the ANSI code page).
#include <cstdlib>
#include <cwchar>

#include "platform/utf8.h"
#include "support/temp_dir.h"

namespace vellantro::testing {

namespace {

std::wstring wide(const std::string& utf8) {
    const std::u16string text = platform::utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

}  // namespace

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // An empty value removes the variable.
    _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}

std::optional<std::string> getEnvironment(const std::string& name) {
    const wchar_t* v = _wgetenv(wide(name).c_str());
    if (v == nullptr || *v == L'\0') {
        return std::nullopt;
    }
    return platform::utf16ToUtf8(
        std::u16string(reinterpret_cast<const char16_t*>(v), std::wcslen(v)));
}

ScopedDataHome::ScopedDataHome(const std::filesystem::path& folder)
    : env_("VELLANTRO_TEST_LOCALAPPDATA", platform::pathToUtf8(folder)) {}

}  // namespace vellantro::testing
