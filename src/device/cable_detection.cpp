// Cable grouping, detection and resolution over endpoint listings (pure).
#include "device/cable_detection.h"

#include <algorithm>

namespace vellantro::device {
namespace {

// Works out from a flat endpoint listing which endpoints form one device, which devices look like
// cables, and which outputs and microphones lie outside the chosen cable. Grouping pairs the
// render and capture sides of a device, and the pairs are scored and sorted as candidates. A
// chosen candidate is reduced to a key, a later listing resolves that key to a fresh binding, and
// the monitor and microphone choices then leave out what belongs to the binding. No state is kept
// between calls: results follow from the arguments, and listing order settles ties.
char toAsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The empty needle needs its own test: std::search returns begin() for it, which equals end() when
// the haystack is empty too and would read as not found.
bool containsFolded(std::string_view haystack, std::string_view needle) {
    const auto sameFolded = [](char a, char b) { return toAsciiLower(a) == toAsciiLower(b); };
    return needle.empty() || std::search(haystack.begin(), haystack.end(), needle.begin(),
                                         needle.end(), sameFolded) != haystack.end();
}

// One device while the listing is being grouped. The ids are those of the endpoint that opened the
// group, and the pointers refer into the caller's listing, so a group must not outlive it.
struct Group {
    ContainerId containerId{};
    std::string parentId;
    std::vector<const EndpointInfo*> renders;
    std::vector<const EndpointInfo*> captures;
};

// A parent id on either side decides alone: an endpoint with a parent never joins one without,
// even when their container ids agree. Container ids count only when both parents are empty.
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

// The weight of 2 lets the name outrank the shape: a named device with two render endpoints scores
// 2, an unnamed pair scores 1 and a named pair 3.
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
        // With no parent to go by, a shared anonymous container id would lump unrelated endpoints
        // into one device, so these are left out.
        if (endpoint.parentId.empty() && isAnonymousContainer(endpoint.containerId)) {
            continue;
        }
        auto found = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return groupMatches(g, endpoint); });
        if (found == groups.end()) {
            groups.push_back(Group{endpoint.containerId, endpoint.parentId, {}, {}});
            // push_back may have moved the vector's storage and so invalidated the iterator; it is
            // taken again from the new end.
            found = groups.end() - 1;
        }
        (endpoint.flow == EndpointFlow::Render ? found->renders : found->captures)
            .push_back(&endpoint);
    }

    std::vector<CableCandidate> candidates;
    for (const Group& group : groups) {
        // A device with one side only, such as plain speakers, cannot carry audio from an output
        // to an input.
        if (group.renders.empty() || group.captures.empty()) {
            continue;
        }
        CableCandidate c;
        c.containerId = group.containerId;
        c.parentId = group.parentId;
        // The first listed endpoint of each side stands for the device, while the counts keep how
        // many there were for cableScore.
        c.render = *group.renders.front();
        c.capture = *group.captures.front();
        c.renderCount = group.renders.size();
        c.captureCount = group.captures.size();
        c.isCable = anyNamedAsCable(group.renders) || anyNamedAsCable(group.captures);
        candidates.push_back(std::move(c));
    }
    // The sort must be stable, since listing order decides among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CableCandidate& a, const CableCandidate& b) {
                         return cableScore(a) > cableScore(b);
                     });
    return candidates;
}

CableKey cableKeyOf(const CableCandidate& candidate) {
    return CableKey{candidate.parentId, candidate.containerId};
}

// Follows the rule of groupMatches, so a key finds the device it was taken from, but an anonymous
// container id matches nothing here.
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
    // Such a key can match no endpoint, so the scan is skipped.
    if (key.parentId.empty() && isAnonymousContainer(key.containerId)) {
        return std::nullopt;
    }
    const EndpointInfo* render = nullptr;
    const EndpointInfo* capture = nullptr;
    for (const EndpointInfo& endpoint : endpoints) {
        if (!endpoint.active || !keyMatches(key, endpoint)) {
            continue;
        }
        // A reference to the pointer itself, so the assignment below sets `render` or `capture`;
        // later matches for a filled side are ignored.
        const EndpointInfo*& slot = endpoint.flow == EndpointFlow::Render ? render : capture;
        if (slot == nullptr) {
            slot = &endpoint;
        }
    }
    if (render == nullptr || capture == nullptr) {
        return std::nullopt;
    }
    // The ids come from the render endpoint found and not from the key, so a cable matched by its
    // parent carries the container id it is listed with now.
    return CableBinding{render->containerId, render->parentId, *render, *capture};
}

bool belongsToCable(const EndpointInfo& endpoint, const CableBinding& binding) {
    if (endpoint.id == binding.render.id || endpoint.id == binding.capture.id) {
        return true;
    }
    if (!binding.parentId.empty() && endpoint.parentId == binding.parentId) {
        return true;
    }
    // Wider than keyMatches: equal container ids count here even when the parents differ, because
    // leaving out one endpoint too many costs less than a loop.
    return !isAnonymousContainer(binding.containerId) &&
           endpoint.containerId == binding.containerId;
}

std::optional<EndpointInfo> chooseMonitorEndpoint(const std::vector<EndpointInfo>& endpoints,
                                                  const CableBinding& binding) {
    const EndpointInfo* first = nullptr;
    for (const EndpointInfo& endpoint : endpoints) {
        if (!endpoint.active || endpoint.flow != EndpointFlow::Render ||
            belongsToCable(endpoint, binding)) {
            continue;
        }
        // An eligible default ends the scan wherever it stands; `first` is used only once the
        // whole listing has passed without one.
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

const char* microphoneChoiceName(MicrophoneChoice choice) {
    switch (choice) {
        case MicrophoneChoice::Preferred:
            return "preferred";
        case MicrophoneChoice::SystemDefault:
            return "system default";
        case MicrophoneChoice::DefaultIsCable:
            return "default is the cable";
        case MicrophoneChoice::NoMicrophone:
            return "no microphone";
    }
    return "unknown";
}

std::vector<EndpointInfo> microphoneCandidates(const std::vector<EndpointInfo>& endpoints,
                                               const CableBinding* binding) {
    std::vector<EndpointInfo> candidates;
    for (const EndpointInfo& endpoint : endpoints) {
        if (endpoint.active && endpoint.flow == EndpointFlow::Capture &&
            (binding == nullptr || !belongsToCable(endpoint, *binding))) {
            candidates.push_back(endpoint);
        }
    }
    // A stable partition brings the default to the front and keeps listing order behind it.
    // chooseMicrophone relies on this when it tests only the front entry.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const EndpointInfo& e) { return e.isDefault; });
    return candidates;
}

MicrophonePick chooseMicrophone(const std::vector<EndpointInfo>& endpoints,
                                const CableBinding* binding, std::u16string_view preferredId) {
    const std::vector<EndpointInfo> candidates = microphoneCandidates(endpoints, binding);
    // A preferred id that is gone, inactive or part of the cable is not among the candidates, so
    // the search falls through to the default.
    if (!preferredId.empty()) {
        for (const EndpointInfo& endpoint : candidates) {
            if (endpoint.id == preferredId) {
                return {endpoint, MicrophoneChoice::Preferred};
            }
        }
    }
    if (!candidates.empty() && candidates.front().isDefault) {
        return {candidates.front(), MicrophoneChoice::SystemDefault};
    }
    // Loopbacks are passed over only in this last resort; one that the user or the system chose
    // was already accepted above.
    const auto microphone = std::find_if(candidates.begin(), candidates.end(),
                                         [](const EndpointInfo& e) { return !e.loopback; });
    if (microphone == candidates.end()) {
        return {std::nullopt, MicrophoneChoice::NoMicrophone};
    }
    // The cable's own endpoints never reach `candidates`, so the full listing is searched to learn
    // whether the default was left out for that reason.
    const bool defaultIsCable =
        binding != nullptr && std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& e) {
            return e.active && e.flow == EndpointFlow::Capture && e.isDefault &&
                   belongsToCable(e, *binding);
        });
    return {*microphone,
            defaultIsCable ? MicrophoneChoice::DefaultIsCable : MicrophoneChoice::SystemDefault};
}

}  // namespace vellantro::device
