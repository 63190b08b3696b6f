// Windows audio backend name.
#include "device/audio_backend.h"

namespace vellantro::device {

std::string audioBackendDescription() {
    return "WASAPI";
}

}  // namespace vellantro::device
