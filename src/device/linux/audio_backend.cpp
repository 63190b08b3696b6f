// Linux audio backend: the libpulse library actually loaded at run time, and whether
// the server it points at answers.
#include "device/audio_backend.h"

#include <pulse/version.h>

#include "device/linux/pulse_context.h"

namespace vellantro::device {

std::string audioBackendDescription() {
    const char* version = pa_get_library_version();
    return std::string("libpulse ") + (version != nullptr ? version : "unknown");
}

bool audioServerReachable() {
    PulseContext pulse;
    return pulse.connect("Vellantro self-test");
}

}  // namespace vellantro::device
