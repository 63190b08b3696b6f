// Linux audio backend name: the libpulse library actually loaded at run time.
#include "device/audio_backend.h"

#include <pulse/version.h>

namespace vellantro::device {

std::string audioBackendDescription() {
    const char* version = pa_get_library_version();
    return std::string("libpulse ") + (version != nullptr ? version : "unknown");
}

}  // namespace vellantro::device
