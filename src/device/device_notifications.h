// Forwards the platform's audio endpoint changes to a DeviceEventSink. Registration and
// unregistration run on the main thread; the sink is called on the platform's
// notification thread and must outlive the registration.
#pragma once

#include <memory>

#include "device/device_event_sink.h"

namespace vellantro::device {

class DeviceNotifications {
  public:
    DeviceNotifications();
    ~DeviceNotifications();  // unregisters
    DeviceNotifications(const DeviceNotifications&) = delete;
    DeviceNotifications& operator=(const DeviceNotifications&) = delete;

    // False when the audio service cannot be reached or `sink` is null; true at once
    // when already registered.
    bool registerSink(DeviceEventSink* sink);
    // After this returns the sink is not called again.
    void unregister();
    bool registered() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::device
