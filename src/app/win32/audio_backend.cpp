// Windows audio backend name.
#include "app/audio_backend.h"

namespace vellantro::app {

std::string audioBackendDescription() {
    return "WASAPI";
}

}  // namespace vellantro::app
