// Receiver of audio device changes. The platform's notification thread calls
// onDeviceEvent; implementations must only queue the event (no stream work there).
#pragma once

#include <cstdint>
#include <string_view>

namespace vellantro::device {

enum class DeviceEventKind : std::uint8_t {
    Added = 0,
    Removed = 1,
    Activated = 2,    // the endpoint's new state is active
    Deactivated = 3,  // any other new state
    DefaultChanged = 4,
};

class DeviceEventSink {
  public:
    virtual ~DeviceEventSink() = default;
    // Notification thread. `id` is the endpoint id (empty when the platform gave none).
    virtual void onDeviceEvent(DeviceEventKind kind, std::u16string_view id) = 0;
};

}  // namespace vellantro::device
