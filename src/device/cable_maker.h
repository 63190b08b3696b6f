// Makes the virtual audio cable through the audio server where the platform can (Linux:
// a null sink named and described the way cable detection recognises it), and on request
// keeps it across logins in the server's start-up configuration. Where cables come from
// a driver the user installs (Windows) there is no maker. Main thread; every call blocks
// for at most a few seconds (bounded waits on the server).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vellantro::device {

inline constexpr const char* kMadeCableSinkName = "vellantro_cable";
inline constexpr const char* kMadeCableDescription = "Virtual Audio Cable";

enum class CableMakeResult : std::uint8_t {
    Made = 0,          // the server made the cable now
    AlreadyThere = 1,  // a sink of that name exists already
    NoServer = 2,      // no audio server answered
    Refused = 3,       // the server refused to load the module
};
[[nodiscard]] const char* cableMakeResultName(CableMakeResult result);

enum class CableKeepResult : std::uint8_t {
    Kept = 0,         // the start-up configuration now makes the cable
    AlreadyKept = 1,  // it did already; nothing was written
    NoServer = 2,     // no audio server answered, so its kind is unknown
    WriteFailed = 3,  // the configuration file could not be written
};
[[nodiscard]] const char* cableKeepResultName(CableKeepResult result);

class CableMaker {
  public:
    virtual ~CableMaker() = default;

    // Makes the cable now; it lasts until the audio server stops.
    [[nodiscard]] virtual CableMakeResult make() = 0;
    // Adds the cable to the audio server's per-user start-up configuration (PulseAudio:
    // ~/.config/pulse/default.pa, which then includes the system one; PipeWire: a
    // pipewire-pulse.conf.d fragment). Writes only what is missing.
    [[nodiscard]] virtual CableKeepResult keepAcrossLogins() = 0;
    // The file keepAcrossLogins wrote or would write (empty before the server answered).
    virtual std::filesystem::path keepFile() const = 0;
    // The terminal command that does what make() does, for users who prefer it.
    virtual std::string command() const = 0;
};

// Null where the platform cannot make a cable itself.
std::unique_ptr<CableMaker> makePlatformCableMaker();

}  // namespace vellantro::device
