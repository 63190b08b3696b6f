// Steps shared by the WASAPI render and capture streams: finding an endpoint by its
// exact id, opening a shared-mode event-driven float mono 48 kHz client, the audio
// thread's events and wait loop, and preparing that thread ("Pro Audio" scheduling,
// flush-to-zero).
#pragma once

// clang-format off
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

// "hr=0x8889000a": how a failing COM call is named in the log.
std::string hresultText(HRESULT hr);

// Main thread. Logs "wasapi: CALL failed for DEVICE: DETAIL" to `log` (may be null) and
// returns false, so a failing call site reads `return streamFailed(...)`.
bool streamFailed(core::Logger* log, std::string_view call, std::u16string_view device,
                  std::string_view detail);

// Main thread. The active endpoint of `flow` whose id equals `id` unit for unit.
HRESULT findEndpointById(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::u16string_view id,
                         IMMDevice** device);

// Main thread. Activates and initialises an IAudioClient on `device` for float mono
// 48 kHz in shared mode, signalling `event` whenever the engine wants data; the engine
// converts to the device's own format.
HRESULT openSharedFloatClient(IMMDevice* device, std::uint32_t periodFrames, HANDLE event,
                              IAudioClient** client);

// The two auto-reset events a stream's audio thread waits on: the engine's call for data
// and our own stop. Created and closed on the main thread.
class StreamEvents {
  public:
    StreamEvents();
    ~StreamEvents();
    StreamEvents(const StreamEvents&) = delete;
    StreamEvents& operator=(const StreamEvents&) = delete;

    bool valid() const { return audio != nullptr && stop != nullptr; }

    HANDLE audio = nullptr;
    HANDLE stop = nullptr;
};

// Audio thread: calls `onAudio` each time the engine signals, until the stop event is
// set or the wait fails.
template <typename OnAudio>
void serviceAudioEvents(const StreamEvents& events, OnAudio onAudio) {
    constexpr DWORD kWaitTimeoutMs = 200;
    const HANDLE waits[2] = {events.stop, events.audio};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kWaitTimeoutMs);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
            return;
        }
        if (woke == WAIT_OBJECT_0 + 1) {
            onAudio();
        }
    }
}

// Main thread: polls `started` `checks` times, 1 ms apart; true once it is set.
bool waitForAudioThreadStart(const std::atomic<bool>& started, int checks);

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

}  // namespace vellantro::device
