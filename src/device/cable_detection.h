// Pure functions over endpoint listings: grouping endpoints into devices, recognising
// virtual cables by name, finding a remembered cable again and choosing the monitor
// output. No platform calls; safe on any thread.
#pragma once

#include <cstdint>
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

// True when `endpoint` is one of the cable's own endpoints or sits on the cable's device:
// the same id, the same parent (a card, or on PulseAudio a sink and its monitor), or the
// same container id when that id names one device. Playing into it, or recording from
// it, would loop the cable back into itself.
bool belongsToCable(const EndpointInfo& endpoint, const CableBinding& binding);

// The default (else the first) active render endpoint outside the cable's device; none
// when the cable is the only output.
std::optional<EndpointInfo> chooseMonitorEndpoint(const std::vector<EndpointInfo>& endpoints,
                                                  const CableBinding& binding);

// Why the microphone choice fell where it did, for the studio to say.
enum class MicrophoneChoice : std::uint8_t {
    Preferred = 0,       // the endpoint the user chose
    SystemDefault = 1,   // no choice, or the chosen one is gone: the system default
    DefaultIsCable = 2,  // the system default is the cable's capture side: the next one
    NoMicrophone = 3,    // no usable capture endpoint outside the cable
};
[[nodiscard]] const char* microphoneChoiceName(MicrophoneChoice choice);

struct MicrophonePick {
    std::optional<EndpointInfo> endpoint;
    MicrophoneChoice choice = MicrophoneChoice::NoMicrophone;
};

// Active capture endpoints a user may pick as the PC microphone, the default first,
// then in listing order; the cable's own capture side (when `binding` is given) is
// never among them.
std::vector<EndpointInfo> microphoneCandidates(const std::vector<EndpointInfo>& endpoints,
                                               const CableBinding* binding);

// The capture endpoint the PC microphone records from: `preferredId` when it is listed
// and usable, else the system default, else the first candidate that is a microphone
// (not a loopback: recording an output the monitor may play into would howl); never
// the cable.
MicrophonePick chooseMicrophone(const std::vector<EndpointInfo>& endpoints,
                                const CableBinding* binding, std::u16string_view preferredId);

// An id that names no single device: all zero or the machine's own container id.
bool isAnonymousContainer(const ContainerId& id);

}  // namespace vellantro::device
