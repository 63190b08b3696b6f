// Names the audio backend this build plays through, for the self-test and log lines.
// Any thread; cheap, no audio device is opened.
#pragma once

#include <string>

namespace vellantro::device {

// "libpulse <version>" on Linux, "WASAPI" on Windows.
std::string audioBackendDescription();

}  // namespace vellantro::device
