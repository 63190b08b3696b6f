// Home folder lookup on Windows: the user's profile known folder.
#include "platform/home_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace vellantro::platform {

std::filesystem::path homeFolder() {
    PWSTR raw = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw)) && raw != nullptr) {
        result = std::filesystem::path(raw);
    }
    CoTaskMemFree(raw);
    return result;
}

}  // namespace vellantro::platform
