// PulseAudio record stream into a one-second lock-free ring: the PC microphone. The
// record callback runs on the stream's libpulse loop thread; read() runs on the cable
// stream's audio thread; start/stop/isRunning on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/capture_backend.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class PulseCapture final : public CaptureBackend {
  public:
    static constexpr std::uint32_t kFragmentMs = 10;

    // An empty `sourceName` records the server's default source. Raises
    // std::runtime_error when the ring cannot be allocated.
    // `log` (may be null) receives one line for each failing libpulse call.
    explicit PulseCapture(std::string sourceName = {}, core::Logger* log = nullptr);
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // While stopped: the source the next start() records (a source name as the listing
    // gives it); empty records the server's default source.
    void useEndpoint(std::u16string_view endpointId) override;
    // Connects anew each time (the default source may have changed); true at once when
    // running.
    bool start() override;
    // Full teardown; the record callback does not run after it returns.
    void stop() override;
    bool isRunning() const override;
    // The server ended the running stream (its source or the server went away).
    bool failed() const override;
    // Always fills all of `out`: what the ring lacks stays zero. Returns out.size().
    std::uint64_t read(std::span<float> out) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::device
