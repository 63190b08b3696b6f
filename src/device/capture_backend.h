// The PC microphone's platform stream as the device manager steers it: which capture
// endpoint the next start records from, and whether a running stream has died. Every
// operation but read runs on the main thread; read runs on the cable's audio thread.
#pragma once

#include <string_view>

#include "device/voice_input.h"

namespace vellantro::device {

class CaptureBackend : public VoiceInput {
  public:
    // While stopped: the endpoint the next start() records from; empty means the
    // system's default capture endpoint.
    virtual void useEndpoint(std::u16string_view endpointId) = 0;
    // The platform ended a running stream on its own (its device or the audio service
    // went away). Cleared by stop().
    virtual bool failed() const = 0;
};

}  // namespace vellantro::device
