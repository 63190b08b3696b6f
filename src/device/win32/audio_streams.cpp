// Windows streams for the host assembly: WASAPI render and capture.
#include "device/audio_streams.h"

#include "device/win32/wasapi_capture.h"
#include "device/win32/wasapi_render.h"

namespace vellantro::device {

// Binds the platform-neutral stream factories to the WASAPI classes; the caller owns what it gets
// and sees only the backend interface.
std::unique_ptr<RenderBackend> makeRenderStream(FillCallback fill, void* user,
                                                std::uint32_t periodFrames, core::Logger* log,
                                                const char* threadName) {
    return std::make_unique<WasapiRender>(fill, user, periodFrames, log, threadName);
}

// The new stream is idle; its start() opens the default capture endpoint unless useEndpoint()
// named another.
std::unique_ptr<CaptureBackend> makeCaptureStream(core::Logger* log) {
    return std::make_unique<WasapiCapture>(log);
}

}  // namespace vellantro::device
