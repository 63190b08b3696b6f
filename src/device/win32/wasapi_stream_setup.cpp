// WASAPI endpoint lookup, client set-up and audio thread preparation.
#include "device/win32/wasapi_stream_setup.h"

#include <avrt.h>
#include <ksmedia.h>
#include <xmmintrin.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/logger.h"
#include "device/audio_streams.h"
#include "platform/fp_mode.h"
#include "platform/utf8.h"

namespace vellantro::device {
namespace {

constexpr REFERENCE_TIME kHundredNsPerSecond = 10'000'000;

// Nulling the pointer makes a second call harmless, and a pointer whose reference was handed on
// can be passed as null.
template <typename T>
void release(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

std::string hresultText(HRESULT hr) {
    char text[20];
    // The text takes 14 characters and a zero, within the 20 available. The cast matches %lx,
    // since HRESULT is signed.
    std::snprintf(text, sizeof text, "hr=0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

bool streamFailed(core::Logger* log, std::string_view call, std::u16string_view device,
                  std::string_view detail) {
    // Without a log the text is not built at all; the result is false either way.
    if (log == nullptr) {
        return false;
    }
    std::string line = "wasapi: ";
    line.append(call).append(" failed for ");
    try {
        line.append(device.empty() ? std::string("default device") : platform::utf16ToUtf8(device));
        line.append(": ").append(detail);
        log->write(core::LogLevel::Warning, line);
    } catch (const std::exception&) {
        // An id that is not UTF-16, or a log that is gone: the result still says false.
    }
    return false;
}

// On success the caller owns one reference in `*device`; on any failure it is null. No match among
// the active endpoints gives E_NOTFOUND, so an unplugged or disabled device ends there too.
HRESULT findEndpointById(IMMDeviceEnumerator* enumerator, EDataFlow flow, std::u16string_view id,
                         IMMDevice** device) {
    *device = nullptr;
    IMMDeviceCollection* collection = nullptr;
    HRESULT hr = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
    if (FAILED(hr)) {
        return hr;
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    // Stops at the first match. When GetCount() failed the loop is not entered, and that error is
    // returned below.
    for (UINT i = 0; SUCCEEDED(hr) && i < count && *device == nullptr; ++i) {
        IMMDevice* candidate = nullptr;
        if (FAILED(collection->Item(i, &candidate))) {
            continue;
        }
        LPWSTR candidateId = nullptr;
        if (SUCCEEDED(candidate->GetId(&candidateId)) && candidateId != nullptr &&
            std::u16string_view(reinterpret_cast<const char16_t*>(candidateId)) == id) {
            *device = candidate;
            // The reference now belongs to `*device`; nulling the candidate keeps the release
            // below from dropping it.
            candidate = nullptr;
        }
        CoTaskMemFree(candidateId);
        release(candidate);
    }
    release(collection);
    if (FAILED(hr)) {
        return hr;
    }
    return *device != nullptr ? S_OK : E_NOTFOUND;
}

// The client is returned initialised but not started, and the caller owns it. After a failure
// `*client` is null again. The event stays the caller's and must outlive the stream.
HRESULT openSharedFloatClient(IMMDevice* device, std::uint32_t periodFrames, HANDLE event,
                              IAudioClient** client) {
    *client = nullptr;
    HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(client));
    if (FAILED(hr)) {
        return hr;
    }
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 1;
    format.Format.nSamplesPerSec = kStreamSampleRateHz;
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = sizeof(float);
    format.Format.nAvgBytesPerSec = kStreamSampleRateHz * sizeof(float);
    // Counts only the bytes after the basic header: 40 - 18 = 22.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = SPEAKER_FRONT_CENTER;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    // Two periods of engine buffer: room for one period while the other plays.
    const REFERENCE_TIME buffer = 2 * kHundredNsPerSecond * periodFrames / kStreamSampleRateHz;
    // The two conversion flags let Initialize() accept this fixed format when the device mixes in
    // another one; shared mode would otherwise refuse it.
    const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    // The buffer length is in 100 ns units: periods of 480 frames at 48 kHz give 2 * 10,000,000 *
    // 480 / 48,000 = 200,000, or 20 ms. The periodicity argument must be 0 in shared mode.
    hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, buffer, 0,
                               reinterpret_cast<const WAVEFORMATEX*>(&format), nullptr);
    if (SUCCEEDED(hr)) {
        // An event-driven client needs its handle before Start(), which fails without one.
        hr = (*client)->SetEventHandle(event);
    }
    if (FAILED(hr)) {
        release(*client);
    }
    return hr;
}

// Both events are auto-reset and begin unsignalled. A failed creation leaves null, which valid()
// reports.
StreamEvents::StreamEvents()
    : audio(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      stop(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

StreamEvents::~StreamEvents() {
    if (audio != nullptr) {
        CloseHandle(audio);
    }
    if (stop != nullptr) {
        CloseHandle(stop);
    }
}

// Gives up after `checks` looks, so 100 checks take at least 100 ms. The acquire load pairs with
// the audio thread's release store, making its preparation visible here.
bool waitForAudioThreadStart(const std::atomic<bool>& started, int checks) {
    for (int i = 0; i < checks; ++i) {
        if (started.load(std::memory_order_acquire)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

AudioThreadMode::AudioThreadMode() {
    // S_FALSE, for a thread already in the apartment, also counts as success and needs its own
    // CoUninitialize().
    comJoined_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    DWORD taskIndex = 0;
    task_ = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    // Saved before flush-to-zero is switched on, so the destructor can put back the thread's
    // earlier control word.
    savedFpControl_ = _mm_getcsr();
    platform::enableFlushToZero();
    // A failed COM join does not count against readiness; it only means that the destructor skips
    // CoUninitialize().
    ready_ = task_ != nullptr && flushToZeroActive();
}

// Undoes the steps in reverse order and must run on the thread that constructed the object, since
// all three settings belong to that thread.
AudioThreadMode::~AudioThreadMode() {
    _mm_setcsr(savedFpControl_);
    if (task_ != nullptr) {
        AvRevertMmThreadCharacteristics(task_);
    }
    if (comJoined_) {
        CoUninitialize();
    }
}

}  // namespace vellantro::device
