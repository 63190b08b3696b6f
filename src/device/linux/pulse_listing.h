// One snapshot of the PulseAudio server's sinks and sources as endpoint records, with
// the server indices the notifications need (removal events carry only the index).
// Main thread or the notifications' set-up; never an audio thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/endpoint_info.h"
#include "device/linux/pulse_context.h"

namespace vellantro::device {

struct PulseEndpoint {
    std::uint32_t index = 0;  // sink index for render, source index for capture
    EndpointInfo info;
};

struct PulseListing {
    std::vector<PulseEndpoint> endpoints;  // sinks first, then sources, by index
    std::string defaultSink;
    std::string defaultSource;
};

// Reads the listing over a connected context (takes the loop lock itself). Sinks are
// render endpoints, sources capture endpoints; the name is the stable id and the
// description the friendly name. A sink and its monitor share a parent id, and so do
// the sinks and sources of one card. False when the server did not answer.
bool readPulseListing(PulseContext& context, PulseListing& listing);

// A sink or source name as an endpoint id; none when it is empty or not UTF-8.
std::optional<std::u16string> pulseEndpointId(const std::string& name);

// An endpoint whose active port is known to be unplugged is not active.
template <typename Port>
bool pulsePortUsable(const Port* activePort) {
    return activePort == nullptr || activePort->available != PA_PORT_AVAILABLE_NO;
}

}  // namespace vellantro::device
