// Cable grouping, detection and resolution over endpoint listings (pure).
#include "device/cable_detection.h"

#include <algorithm>

namespace vellantro::device {
namespace {

char toAsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool containsFolded(std::string_view haystack, std::string_view needle) {
    const auto sameFolded = [](char a, char b) { return toAsciiLower(a) == toAsciiLower(b); };
    return needle.empty() || std::search(haystack.begin(), haystack.end(), needle.begin(),
                                         needle.end(), sameFolded) != haystack.end();
}

struct Group {
    ContainerId containerId{};
    std::string parentId;
    std::vector<const EndpointInfo*> renders;
    std::vector<const EndpointInfo*> captures;
};

bool groupMatches(const Group& group, const EndpointInfo& endpoint) {
    if (!endpoint.parentId.empty() || !group.parentId.empty()) {
        return endpoint.parentId == group.parentId;
    }
    return endpoint.containerId == group.containerId;
}

bool anyNamedAsCable(const std::vector<const EndpointInfo*>& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const EndpointInfo* e) { return containsCableKeyword(e->name); });
}

}  // namespace

bool isAnonymousContainer(const ContainerId& id) {
    return id == kZeroContainerId || id == kMachineContainerId;
}

bool containsCableKeyword(std::string_view name) {
    return std::any_of(kCableKeywords.begin(), kCableKeywords.end(),
                       [&](std::string_view keyword) { return containsFolded(name, keyword); });
}

int cableScore(const CableCandidate& candidate) {
    const bool single = candidate.renderCount == 1 && candidate.captureCount == 1;
    return 2 * (candidate.isCable ? 1 : 0) + (single ? 1 : 0);
}

std::vector<CableCandidate> findCableCandidates(const std::vector<EndpointInfo>& endpoints) {
    std::vector<Group> groups;
    for (const EndpointInfo& endpoint : endpoints) {
        if (!endpoint.active) {
            continue;
        }
        if (endpoint.parentId.empty() && isAnonymousContainer(endpoint.containerId)) {
            continue;
        }
        auto found = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return groupMatches(g, endpoint); });
        if (found == groups.end()) {
            groups.push_back(Group{endpoint.containerId, endpoint.parentId, {}, {}});
            found = groups.end() - 1;
        }
        (endpoint.flow == EndpointFlow::Render ? found->renders : found->captures)
            .push_back(&endpoint);
    }

    std::vector<CableCandidate> candidates;
    for (const Group& group : groups) {
        if (group.renders.empty() || group.captures.empty()) {
            continue;
        }
        CableCandidate c;
        c.containerId = group.containerId;
        c.parentId = group.parentId;
        c.render = *group.renders.front();
        c.capture = *group.captures.front();
        c.renderCount = group.renders.size();
        c.captureCount = group.captures.size();
        c.isCable = anyNamedAsCable(group.renders) || anyNamedAsCable(group.captures);
        candidates.push_back(std::move(c));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CableCandidate& a, const CableCandidate& b) {
                         return cableScore(a) > cableScore(b);
                     });
    return candidates;
}

CableKey cableKeyOf(const CableCandidate& candidate) {
    return CableKey{candidate.parentId, candidate.containerId};
}

bool keyMatches(const CableKey& key, const EndpointInfo& endpoint) {
    if (!key.parentId.empty() || !endpoint.parentId.empty()) {
        return key.parentId == endpoint.parentId;
    }
    if (isAnonymousContainer(key.containerId)) {
        return false;
    }
    return endpoint.containerId == key.containerId;
}

std::optional<CableBinding> resolveCable(const std::vector<EndpointInfo>& endpoints,
                                         const CableKey& key) {
    if (key.parentId.empty() && isAnonymousContainer(key.containerId)) {
        return std::nullopt;
    }
    const EndpointInfo* render = nullptr;
    const EndpointInfo* capture = nullptr;
    for (const EndpointInfo& endpoint : endpoints) {
        if (!endpoint.active || !keyMatches(key, endpoint)) {
            continue;
        }
        const EndpointInfo*& slot = endpoint.flow == EndpointFlow::Render ? render : capture;
        if (slot == nullptr) {
            slot = &endpoint;
        }
    }
    if (render == nullptr || capture == nullptr) {
        return std::nullopt;
    }
    return CableBinding{render->containerId, render->parentId, *render, *capture};
}

std::optional<EndpointInfo> chooseMonitorEndpoint(const std::vector<EndpointInfo>& endpoints,
                                                  const CableBinding& binding) {
    const bool exclude = !isAnonymousContainer(binding.containerId);
    const EndpointInfo* first = nullptr;
    for (const EndpointInfo& endpoint : endpoints) {
        if (!endpoint.active || endpoint.flow != EndpointFlow::Render) {
            continue;
        }
        if (exclude && endpoint.containerId == binding.containerId) {
            continue;
        }
        if (endpoint.isDefault) {
            return endpoint;
        }
        if (first == nullptr) {
            first = &endpoint;
        }
    }
    if (first == nullptr) {
        return std::nullopt;
    }
    return *first;
}

}  // namespace vellantro::device
