// Windows audio backend: its name, and whether the default render endpoint can be
// activated.
#include "device/audio_backend.h"

// clang-format off
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
// clang-format on

#include "device/win32/com_apartment.h"
#include "device/win32/mm_device_enumerator.h"

namespace vellantro::device {

std::string audioBackendDescription() {
    return "WASAPI";
}

bool audioServerReachable() {
    ComApartment apartment;
    if (!apartment.usable()) {
        return false;
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    return ensureDeviceEnumerator(enumerator) &&
           SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.put())) &&
           SUCCEEDED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(client.put())));
}

}  // namespace vellantro::device
