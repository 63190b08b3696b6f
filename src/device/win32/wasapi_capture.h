// WASAPI shared-mode capture from the chosen (or the default) capture endpoint into a
// one-second lock-free ring: the PC microphone. The capture thread ("Pro Audio",
// FTZ/DAZ) writes the ring; read() runs on the cable stream's audio thread;
// start/stop/isRunning on the main thread.
#pragma once

#include <memory>

#include "device/capture_backend.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class WasapiCapture final : public CaptureBackend {
  public:
    static constexpr int kStartedChecks = 100;  // 1 ms apart

    // Raises std::runtime_error when the ring cannot be allocated.
    // `log` (may be null) receives one line for each failing COM call.
    explicit WasapiCapture(core::Logger* log = nullptr);
    ~WasapiCapture() override;
    WasapiCapture(const WasapiCapture&) = delete;
    WasapiCapture& operator=(const WasapiCapture&) = delete;

    // While stopped: the endpoint id the next start() opens; empty opens the current
    // default capture endpoint.
    void useEndpoint(std::u16string_view endpointId) override;
    // Opens the endpoint anew; true at once when running.
    bool start() override;
    // Full teardown; the capture thread has ended when this returns.
    void stop() override;
    bool isRunning() const override;
    // The endpoint was invalidated under the running stream (unplugged, or its format
    // changed): the device manager reopens it.
    bool failed() const override;
    // Always fills all of `out`: what the ring lacks stays zero. Returns out.size().
    std::uint64_t read(std::span<float> out) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::device
