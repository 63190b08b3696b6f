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
#include <vector>

#include "device/cable_detection.h"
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
};

struct DeviceStatus {
    DeviceState state = DeviceState::Unconfigured;
    InputSource inputSource = InputSource::Phone;
    bool cableBound = false;
    bool needsCable = false;
    bool monitorRequested = false;
    float monitorVolume = 1.0f;
};

class DeviceManager final : public DeviceEventSink {
  public:
    static constexpr std::size_t kEventQueueSlots = 64;
    static constexpr std::size_t kEventIdUnits = 256;
    static constexpr std::uint64_t kMonitorRingSamples = 16384;

    DeviceManager() = default;
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    bool configure(const DeviceManagerConfig& config);
    bool refresh();
    std::vector<CableCandidate> listCandidates() const;
    bool select(const CableKey& key);
    bool start();
    bool switchTo(const CableKey& key);
    bool release();
    std::optional<CableBinding> boundCable() const { return binding_; }

    bool setInputSource(InputSource source);
    InputSource inputSource() const { return inputSource_; }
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
    void emptyMonitorRing();
    bool eventIsRelevant(const EventSlot& slot) const;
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

    std::array<EventSlot, kEventQueueSlots> events_{};
    std::atomic<std::uint64_t> eventsProduced_{0};
    std::atomic<std::uint64_t> eventsConsumed_{0};
    std::atomic<bool> rescanRequested_{false};

    std::atomic<RenderMode> renderMode_{RenderMode::Off};
    std::atomic<VoiceInput*> activeVoice_{nullptr};
    std::atomic<bool> monitorActive_{false};
    std::atomic<float> monitorVolume_{1.0f};
    std::array<float, kMonitorRingSamples> monitorRing_{};
    std::atomic<std::uint64_t> monitorWrite_{0};
    std::atomic<std::uint64_t> monitorRead_{0};
    std::atomic<std::uint64_t> voiceShortfalls_{0};
};

}  // namespace vellantro::device
