// Windows thread names: SetThreadDescription, looked up at run time because Windows
// before 10 (1607) lacks it.
#include "platform/thread_name.h"

#include <windows.h>

#include <string>

namespace vellantro::platform {

// Naming is best effort: if the function is missing or the call fails, the thread simply keeps its
// old name. `name` must not be null.
void setCurrentThreadName(const char* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set == nullptr) {
        return;
    }
    std::wstring wide;
    // Widens byte by byte without decoding UTF-8, so names should be ASCII. The unsigned char step
    // stops bytes from 0x80 up being sign-extended.
    for (const char* c = name; *c != '\0'; ++c) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    set(GetCurrentThread(), wide.c_str());
}

void nameMainThread(const char* name) {
    setCurrentThreadName(name);
}

}  // namespace vellantro::platform
