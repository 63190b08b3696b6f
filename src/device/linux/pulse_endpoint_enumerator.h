// Lists PulseAudio sinks (render) and sources (capture) as endpoints. Main thread.
#pragma once

#include "device/endpoint_enumerator.h"

namespace vellantro::device {

class PulseEndpointEnumerator final : public EndpointEnumerator {
  public:
    // `log` (may be null) receives one line for each failing libpulse call.
    explicit PulseEndpointEnumerator(core::Logger* log = nullptr) : log_(log) {}

    // Each listing opens its own short connection, so a restarted server is picked up.
    std::vector<EndpointInfo> listEndpoints() override;

  private:
    core::Logger* log_;
};

}  // namespace vellantro::device
