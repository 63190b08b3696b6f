// Records describing the machine's audio endpoints and a chosen virtual cable.
// Plain values, copied freely between threads; built by an EndpointEnumerator on the
// main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellantro::device {

// Numbered as the platform numbers its data flows.
enum class EndpointFlow : std::uint8_t { Render = 0, Capture = 1 };

// 16 bytes in the byte order of the canonical text form: byte 0 holds the first two hex
// digits of "{xxxxxxxx-...}".
using ContainerId = std::array<std::uint8_t, 16>;

inline constexpr ContainerId kZeroContainerId{};

// {00000000-0000-0000-FFFF-FFFFFFFFFFFF}: the platform gives it to every device built
// into the computer, so it does not tell one device from another.
inline constexpr ContainerId kMachineContainerId{0,    0,    0,    0,    0,    0,    0,    0,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Lower-case name fragments that mark a virtual cable.
inline constexpr std::array<std::string_view, 5> kCableKeywords{
    "cable input", "cable output", "vb-audio", "voicemeeter", "virtual audio cable"};

struct EndpointInfo {
    EndpointFlow flow = EndpointFlow::Render;
    std::u16string id;          // the platform's endpoint id, exactly as returned
    std::string name;           // UTF-8 friendly name; empty when unreadable
    ContainerId containerId{};  // all zero when unknown
    std::string parentId;       // device instance id of the parent node; may be empty
    bool isDefault = false;     // default endpoint of its flow (console role)
    bool active = false;        // usable; grouping and selection skip inactive ones
    // A capture endpoint that records what an output plays (a PulseAudio monitor
    // source), not a microphone: never picked as one on the user's behalf.
    bool loopback = false;

    bool operator==(const EndpointInfo&) const = default;
};

// One device that has both a render and a capture endpoint.
struct CableCandidate {
    ContainerId containerId{};
    std::string parentId;
    EndpointInfo render;   // first render endpoint of the group in listing order
    EndpointInfo capture;  // first capture endpoint of the group in listing order
    std::uint64_t renderCount = 0;
    std::uint64_t captureCount = 0;
    bool isCable = false;

    bool operator==(const CableCandidate&) const = default;
};

// The identity under which a chosen cable is remembered.
struct CableKey {
    std::string parentId;
    ContainerId containerId{};

    bool operator==(const CableKey&) const = default;
};

// A remembered cable as found in one listing.
struct CableBinding {
    ContainerId containerId{};  // taken from the render endpoint
    std::string parentId;       // taken from the render endpoint
    EndpointInfo render;
    EndpointInfo capture;

    bool operator==(const CableBinding&) const = default;
};

}  // namespace vellantro::device
