// Creation of the MMDevice enumerator that every Windows audio class starts from. Call
// on a thread that has joined COM (see ComApartment).
#pragma once

// clang-format off
#include <windows.h>
#include <mmdeviceapi.h>
// clang-format on

#include "device/win32/com_apartment.h"

namespace vellantro::device {

// True when `enumerator` holds the enumerator, created now unless it already did.
inline bool ensureDeviceEnumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
    if (enumerator) {
        return true;
    }
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.put())))) {
        enumerator.reset();
        return false;
    }
    return true;
}

}  // namespace vellantro::device
