// Whether the tests run under Wine, which leaves out a few Windows behaviours (file
// access lists, device-tree parents); tests keep the Windows expectation for real Windows.
#pragma once

#include <windows.h>

namespace vellantro::testing {

inline bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vellantro::testing
