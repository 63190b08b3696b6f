// The platform's capture and render streams behind the device manager's interfaces, so
// the host assembly builds them without naming the platform. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "device/capture_backend.h"
#include "device/render_backend.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

inline constexpr std::uint32_t kStreamSampleRateHz = 48000;
inline constexpr std::uint32_t kStreamPeriodFrames = 480;    // 10 ms
inline constexpr std::uint64_t kCaptureRingSamples = 48000;  // one second

// An output stream that calls `fill(user, span)` once per period of `periodFrames`.
// `log` (may be null) receives one line for each failing call into the platform;
// `threadName` names the thread that calls `fill`.
std::unique_ptr<RenderBackend> makeRenderStream(FillCallback fill, void* user,
                                                std::uint32_t periodFrames, core::Logger* log,
                                                const char* threadName = "render");
// The PC microphone: records from the endpoint given by useEndpoint (default: the
// system's default capture device).
std::unique_ptr<CaptureBackend> makeCaptureStream(core::Logger* log);

// True when the calling thread runs with flush-to-zero and denormals-are-zero.
bool flushToZeroActive();

}  // namespace vellantro::device
