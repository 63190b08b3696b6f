// Steps shared by the WASAPI render and capture streams: finding an endpoint by its
// exact id, opening a shared-mode event-driven float mono 48 kHz client, and preparing
// an audio thread ("Pro Audio" scheduling, flush-to-zero).
#pragma once

// clang-format off
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
// clang-format on

#include <cstdint>
#include <string_view>

namespace vellantro::app {

// Main thread. The active endpoint of `flow` whose id equals `id` unit for unit.
HRESULT findEndpointById(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::u16string_view id,
                         IMMDevice** device);

// Main thread. Activates and initialises an IAudioClient on `device` for float mono
// 48 kHz in shared mode, signalling `event` whenever the engine wants data; the engine
// converts to the device's own format.
HRESULT openSharedFloatClient(IMMDevice* device, std::uint32_t periodFrames, HANDLE event,
                              IAudioClient** client);

// Audio thread, for its whole life: joins COM, registers with the multimedia class
// scheduler as "Pro Audio" and sets FTZ/DAZ; the destructor undoes all three.
class AudioThreadMode {
  public:
    AudioThreadMode();
    ~AudioThreadMode();
    AudioThreadMode(const AudioThreadMode&) = delete;
    AudioThreadMode& operator=(const AudioThreadMode&) = delete;
    // Registered with the scheduler and both floating-point bits read back as set.
    bool ready() const { return ready_; }

  private:
    bool comJoined_ = false;
    HANDLE task_ = nullptr;
    unsigned savedFpControl_ = 0;
    bool ready_ = false;
};

}  // namespace vellantro::app
