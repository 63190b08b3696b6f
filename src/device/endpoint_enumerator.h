// Lists the machine's audio endpoints. Implementations talk to the platform's audio
// service; they are called on the main thread (device manager refresh), never on an
// audio thread.
#pragma once

#include <memory>
#include <vector>

#include "device/endpoint_info.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class EndpointEnumerator {
  public:
    virtual ~EndpointEnumerator() = default;
    // Render endpoints first, then capture endpoints, each in the platform's order.
    // Never throws for platform failures: what could not be read is skipped or left
    // empty, and an unreachable audio service gives an empty list.
    virtual std::vector<EndpointInfo> listEndpoints() = 0;
};

// The enumerator of the platform this build runs on (Pulse on Linux, WASAPI on Windows).
// `log` (may be null) receives one line for each failing call into the platform.
std::unique_ptr<EndpointEnumerator> makePlatformEndpointEnumerator(core::Logger* log);

}  // namespace vellantro::device
