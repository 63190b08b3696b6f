// LocalAppData + "Vellantro". VELLANTRO_TEST_LOCALAPPDATA replaces the known folder so
// tests never touch the developer's own files. Any thread.
#include <windows.h>
// The shell headers need the types of windows.h.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>
#include <system_error>

#include "platform/user_data_folder.h"

namespace vellantro::platform {

namespace {

constexpr const wchar_t* kTestOverrideVariable = L"VELLANTRO_TEST_LOCALAPPDATA";

// The override's value, or empty when it is unset or empty.
std::wstring testOverride() {
    DWORD size = GetEnvironmentVariableW(kTestOverrideVariable, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(kTestOverrideVariable, value.data(), size);
    value.resize(n < size ? n : 0);
    return value;
}

std::filesystem::path localAppData() {
    std::wstring overridden = testOverride();
    if (!overridden.empty()) {
        return overridden;
    }
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw);
    if (FAILED(hr)) {
        CoTaskMemFree(raw);
        throw std::system_error(static_cast<int>(hr), std::system_category(),
                                "SHGetKnownFolderPath");
    }
    std::filesystem::path folder(raw);
    CoTaskMemFree(raw);
    return folder;
}

}  // namespace

std::filesystem::path userDataFolder() {
    std::filesystem::path folder = localAppData() / L"Vellantro";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("create_directories", folder, ec);
    }
    return folder;
}

}  // namespace vellantro::platform
