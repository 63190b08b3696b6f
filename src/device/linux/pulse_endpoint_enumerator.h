// Lists PulseAudio sinks (render) and sources (capture) as endpoints. Main thread.
#pragma once

#include "device/endpoint_enumerator.h"

namespace vellantro::device {

class PulseEndpointEnumerator final : public EndpointEnumerator {
  public:
    // Each listing opens its own short connection, so a restarted server is picked up.
    std::vector<EndpointInfo> listEndpoints() override;
};

}  // namespace vellantro::device
