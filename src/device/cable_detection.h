// Pure functions over endpoint listings: grouping endpoints into devices, recognising
// virtual cables by name, finding a remembered cable again and choosing the monitor
// output. No platform calls; safe on any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "device/endpoint_info.h"

namespace vellantro::device {

// Devices with both a render and a capture endpoint, best cable first: descending
// cableScore, listing order among equal scores.
std::vector<CableCandidate> findCableCandidates(const std::vector<EndpointInfo>& endpoints);

// 2 for a cable, plus 1 for exactly one render and one capture endpoint.
int cableScore(const CableCandidate& candidate);

// True when `name` holds one of kCableKeywords; only ASCII A-Z fold to a-z, every other
// byte must match exactly.
bool containsCableKeyword(std::string_view name);

CableKey cableKeyOf(const CableCandidate& candidate);

bool keyMatches(const CableKey& key, const EndpointInfo& endpoint);

// The first active render and capture endpoints matching `key`; none unless both exist.
std::optional<CableBinding> resolveCable(const std::vector<EndpointInfo>& endpoints,
                                         const CableKey& key);

// The default (else the first) active render endpoint outside the cable's device.
std::optional<EndpointInfo> chooseMonitorEndpoint(const std::vector<EndpointInfo>& endpoints,
                                                  const CableBinding& binding);

// An id that names no single device: all zero or the machine's own container id.
bool isAnonymousContainer(const ContainerId& id);

}  // namespace vellantro::device
