// Names the audio backend this build plays through, for the self-test and log lines,
// and checks that its audio server answers. Any thread.
#pragma once

#include <string>

namespace vellantro::device {

// "libpulse <version>" on Linux, "WASAPI" on Windows.
// Cheap; no audio device is opened.
std::string audioBackendDescription();

// Whether the audio server can be reached now: Linux, a PulseAudio context gets ready;
// Windows, an audio client is activated on the default render endpoint (no stream is
// started). Blocks for at most a few seconds.
bool audioServerReachable();

}  // namespace vellantro::device
