// Windows streams for the host assembly: WASAPI render and capture.
#include "app/audio_streams.h"

#include "app/win32/wasapi_capture.h"
#include "app/win32/wasapi_render.h"

namespace vellantro::app {

std::unique_ptr<device::RenderBackend> makeRenderStream(device::FillCallback fill, void* user,
                                                        std::uint32_t periodFrames) {
    return std::make_unique<WasapiRender>(fill, user, periodFrames);
}

std::unique_ptr<device::VoiceInput> makeCaptureStream() {
    return std::make_unique<WasapiCapture>();
}

}  // namespace vellantro::app
