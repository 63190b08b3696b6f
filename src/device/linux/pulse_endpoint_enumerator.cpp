// PulseAudio endpoint listing over a short-lived connection (main thread).
#include "device/linux/pulse_endpoint_enumerator.h"

#include "device/linux/pulse_listing.h"

namespace vellantro::device {

// Opens a connection, has readPulseListing() collect the devices and returns just their public
// records, leaving out the server's indexes; the connection closes when the context goes out of
// scope.
std::vector<EndpointInfo> PulseEndpointEnumerator::listEndpoints() {
    PulseContext context(log_);
    if (!context.connect("Vellantro device list", "device list")) {
        return {};
    }
    PulseListing listing;
    // A failed query is logged but not fatal: whatever the other queries gathered is still
    // returned.
    if (!readPulseListing(context, listing)) {
        context.fail("pa_context_get_sink_info_list / get_source_info_list", "server");
    }
    std::vector<EndpointInfo> endpoints;
    endpoints.reserve(listing.endpoints.size());
    for (PulseEndpoint& entry : listing.endpoints) {
        endpoints.push_back(std::move(entry.info));
    }
    return endpoints;
}

std::unique_ptr<EndpointEnumerator> makePlatformEndpointEnumerator(core::Logger* log) {
    return std::make_unique<PulseEndpointEnumerator>(log);
}

}  // namespace vellantro::device
