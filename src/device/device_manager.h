// Binds a virtual cable, runs the cable and monitor streams, follows device changes and
// feeds the render callbacks.
//
// Threads:
// - main thread: every operation except onDeviceEvent, cableFill and monitorFill;
// - notification thread: onDeviceEvent only (queues the event; tick reacts later);
// - cable / monitor audio threads: cableFill / monitorFill, which read only atomics and
//   the single-producer single-consumer monitor ring; they never allocate, lock or make
//   system calls.
// Failures are reported by false results; nothing throws.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/spsc_queue.h"
#include "core/spsc_ring.h"
#include "device/cable_detection.h"
#include "device/capture_backend.h"
#include "device/device_event_sink.h"
#include "device/endpoint_enumerator.h"
#include "device/render_backend.h"
#include "device/voice_input.h"

namespace vellantro::device {

enum class DeviceState : std::uint8_t {
    Unconfigured = 0,
    NoCable = 1,
    Ready = 2,
    RunningSilent = 3,
    RunningVoice = 4,
    Suspended = 5,
    Released = 6,
    Stopped = 7,
};

enum class RenderMode : std::uint8_t { Off = 0, Silence = 1, Voice = 2 };

enum class InputSource : std::uint8_t { Phone = 0, Pc = 1 };

// Collaborators are not owned; they must outlive the manager's stop().
struct DeviceManagerConfig {
    EndpointEnumerator* enumerator = nullptr;
    RenderBackend* cable = nullptr;
    RenderBackend* monitor = nullptr;  // may be absent
    VoiceInput* phone = nullptr;
    VoiceInput* pc = nullptr;
    // The platform stream behind `pc`, steered to the chosen microphone; may be absent
    // (then `pc` records whatever it was built for).
    CaptureBackend* microphone = nullptr;
};

// Why monitoring is not heard although the user asked for it.
enum class MonitorIssue : std::uint8_t {
    None = 0,
    OnlyCable = 1,         // no output besides the cable: it would double the voice
    WaitingForDevice = 2,  // its output went away; it restarts when one is back
};
[[nodiscard]] const char* monitorIssueName(MonitorIssue issue);

struct DeviceStatus {
    DeviceState state = DeviceState::Unconfigured;
    InputSource inputSource = InputSource::Phone;
    bool cableBound = false;
    bool needsCable = false;
    bool monitorRequested = false;
    float monitorVolume = 1.0f;
    bool monitorRunning = false;  // the monitor stream really plays
    MonitorIssue monitorIssue = MonitorIssue::None;
    // Which capture endpoint the PC microphone records from, and why.
    MicrophoneChoice microphoneChoice = MicrophoneChoice::NoMicrophone;
    std::string microphoneName;
    // The PC microphone feeds the cable but its stream died: silence until it is back.
    bool microphoneWaiting = false;
    // The last input switch failed and the previous source was put back.
    bool inputRestored = false;
};

class DeviceManager final : public DeviceEventSink {
  public:
    static constexpr std::size_t kEventQueueSlots = 64;
    static constexpr std::size_t kEventIdUnits = 256;
    static constexpr std::uint64_t kMonitorRingSamples = 16384;
    // The cable and the monitor output run on two device clocks, so the monitor ring
    // slowly fills or drains. The monitor thread keeps its average fill between the low
    // and high marks by inserting (repeating) or dropping one sample per period, a rate
    // change of 0.2 % at most, inaudible on a monitor; a fill above the trim mark (a
    // stall) is cut back to the low mark at once. A period the ring cannot fill plays
    // silence and leaves the samples for the next one. Delay: 25-40 ms, 60 ms at most.
    static constexpr std::uint64_t kMonitorLowFillSamples = 1200;   // 25 ms
    static constexpr std::uint64_t kMonitorHighFillSamples = 1920;  // 40 ms
    static constexpr std::uint64_t kMonitorTrimFillSamples = 2880;  // 60 ms
    static constexpr float kMonitorFillSmoothing = 1.0f / 32.0f;    // per monitor period

    DeviceManager() = default;
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    bool configure(const DeviceManagerConfig& config);
    bool refresh();
    // The studio's refresh: a new listing, and a suspended cable resumed when it is
    // listed again (for example after the audio server came back).
    bool refreshAndResume();
    std::vector<CableCandidate> listCandidates() const;
    bool select(const CableKey& key);
    bool start();
    bool switchTo(const CableKey& key);
    bool release();
    std::optional<CableBinding> boundCable() const { return binding_; }

    // While running, a source that does not start puts the previous one back (then
    // status().inputRestored) and still returns false.
    bool setInputSource(InputSource source);
    InputSource inputSource() const { return inputSource_; }
    // The capture endpoint the PC microphone should record from (empty: the system
    // default). Never the cable's own capture side: that one is skipped for the next
    // microphone. A running PC microphone moves to the new choice at once.
    bool setPreferredMicrophone(std::u16string_view endpointId);
    const std::u16string& preferredMicrophone() const { return preferredMicrophone_; }
    // Capture endpoints of the last listing the user may choose, default first, without
    // the bound cable's own.
    std::vector<EndpointInfo> listMicrophones() const;
    bool setMonitoring(bool on);
    bool monitorRequested() const { return monitorRequested_; }
    float setMonitorVolume(float volume);
    float monitorVolume() const { return monitorVolume_.load(std::memory_order_acquire); }
    void setVoiceRouting(bool on);

    bool needsCable() const { return state_ == DeviceState::NoCable; }
    DeviceState state() const { return state_; }
    DeviceStatus status() const;
    std::uint64_t voiceShortfalls() const {
        return voiceShortfalls_.load(std::memory_order_relaxed);
    }
    std::optional<EndpointInfo> monitorEndpoint() const { return monitorEndpoint_; }
    // The cable's audio thread may be reading the active voice input (and through it the
    // voice chain and the soundboard). False guarantees it is not: the main thread may
    // then serve their queues itself.
    bool cableReadsVoice() const {
        return renderMode_.load(std::memory_order_acquire) == RenderMode::Voice &&
               activeVoice_.load(std::memory_order_acquire) != nullptr;
    }
    // Times the cable stream's platform buffer ran dry (heard as a dropout).
    std::uint64_t cableUnderruns() const { return config_.cable ? config_.cable->underruns() : 0; }

    // Main thread: reacts to queued device events; returns how many were consumed.
    std::size_t tick();
    void stop();

    // Notification thread: the producer side of the event queue.
    void onDeviceEvent(DeviceEventKind kind, std::u16string_view id) override;

    // Fill callbacks (user = the manager); audio threads of the two render streams.
    static std::uint64_t cableFill(void* user, std::span<float> out);
    static std::uint64_t monitorFill(void* user, std::span<float> out);

  private:
    struct EventSlot {
        DeviceEventKind kind = DeviceEventKind::Added;
        std::uint64_t idLength = 0;
        std::array<char16_t, kEventIdUnits> id{};
    };

    bool usable() const;
    bool isRunning() const;
    bool startCableOutput();
    bool startMonitor();
    void enterRunning();
    // Stops both stages and starts the chosen input's; the cable fill reads it only
    // once it runs.
    bool startInputStage();
    void stopStages();
    void stopAll();
    void stopMonitor();
    void dropQueuedEvents();
    // Moves the running cable to the input of inputSource_: cable stopped, input
    // restarted, cable started again. False leaves the cable stopped.
    bool restartRunningInput();
    // The platform ended a stream by itself; true when something needs a new listing.
    bool noticeDeadStreams();
    // After a listing while running: monitor and microphone back on their devices.
    void recoverStreams();
    bool microphoneInUse() const;
    MicrophonePick pickMicrophone() const;
    void emptyMonitorRing();
    // `streamWaiting`: the monitor or the microphone waits for its device to return.
    bool eventIsRelevant(const EventSlot& slot, bool streamWaiting) const;
    VoiceInput* inputFor(InputSource source) const;
    std::uint64_t fillCable(std::span<float> out);
    std::uint64_t fillMonitor(std::span<float> out);

    DeviceManagerConfig config_;
    DeviceState state_ = DeviceState::Unconfigured;
    InputSource inputSource_ = InputSource::Phone;
    std::optional<CableKey> cableKey_;
    std::optional<CableBinding> binding_;
    std::optional<EndpointInfo> monitorEndpoint_;
    std::vector<EndpointInfo> endpoints_;
    bool voiceRouting_ = false;
    bool monitorRequested_ = false;
    std::u16string preferredMicrophone_;
    std::u16string openMicrophone_;  // the endpoint the running microphone records
    bool microphoneWaiting_ = false;
    bool inputRestored_ = false;

    core::SpscQueue<EventSlot, kEventQueueSlots> events_;
    std::atomic<bool> rescanRequested_{false};

    std::atomic<RenderMode> renderMode_{RenderMode::Off};
    std::atomic<VoiceInput*> activeVoice_{nullptr};
    std::atomic<bool> monitorActive_{false};
    std::atomic<float> monitorVolume_{1.0f};
    // Cable fill writes, monitor fill reads; emptied only while the monitor is stopped.
    core::SpscRing<float> monitorRing_{kMonitorRingSamples};
    // Monitor thread (reset by the main thread while the monitor is stopped).
    float monitorAverageFill_ = 0.0f;
    std::atomic<std::uint64_t> voiceShortfalls_{0};
};

}  // namespace vellantro::device
