// PulseAudio endpoint listing over a short-lived connection (main thread).
#include "device/linux/pulse_endpoint_enumerator.h"

#include "device/linux/pulse_listing.h"

namespace vellantro::device {

std::vector<EndpointInfo> PulseEndpointEnumerator::listEndpoints() {
    PulseContext context;
    if (!context.connect("Vellantro device list", "device list")) {
        return {};
    }
    PulseListing listing;
    readPulseListing(context, listing);
    std::vector<EndpointInfo> endpoints;
    endpoints.reserve(listing.endpoints.size());
    for (PulseEndpoint& entry : listing.endpoints) {
        endpoints.push_back(std::move(entry.info));
    }
    return endpoints;
}

std::unique_ptr<EndpointEnumerator> makePlatformEndpointEnumerator() {
    return std::make_unique<PulseEndpointEnumerator>();
}

}  // namespace vellantro::device
