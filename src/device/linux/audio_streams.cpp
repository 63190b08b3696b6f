// Linux streams for the host assembly: PulseAudio render and capture.
#include "device/audio_streams.h"

#include "device/linux/pulse_capture.h"
#include "device/linux/pulse_render.h"

namespace vellantro::device {

// Builds the PulseAudio streams behind the platform-neutral render and capture interfaces; the
// caller owns each returned stream, while `user` and `log` pass through as raw pointers.
std::unique_ptr<RenderBackend> makeRenderStream(FillCallback fill, void* user,
                                                std::uint32_t periodFrames, core::Logger* log,
                                                const char* threadName) {
    return std::make_unique<PulseRender>(fill, user, periodFrames, log, threadName);
}

// Unlike the render factory, this one takes no callback, period or thread name, so the caller
// settles only the log at construction.
std::unique_ptr<CaptureBackend> makeCaptureStream(core::Logger* log) {
    return std::make_unique<PulseCapture>(std::string{}, log);
}

}  // namespace vellantro::device
