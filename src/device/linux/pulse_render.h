// PulseAudio playback stream to one sink, fed in strict periods by a FillCallback on the
// stream's own libpulse loop thread (its audio thread). Operations run on the main
// thread. The stream never follows its sink elsewhere: when the sink goes away the
// stream fails and the device manager reacts to the removal event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "device/render_backend.h"

namespace vellantro::core {
class Logger;
}

namespace vellantro::device {

class PulseRender final : public RenderBackend {
  public:
    // Server-side buffer (tlength). Each underrun the server reports grows it by one
    // period up to the maximum; a minute without one shrinks it by a period again.
    static constexpr std::uint32_t kTargetBufferMs = 30;
    static constexpr std::uint32_t kMaxBufferMs = 60;
    static constexpr std::uint32_t kShrinkAfterQuietPeriods = 6000;  // a minute of 10 ms
    static constexpr std::uint32_t kMinRequestMs = 10;               // strict periods need >= 10 ms
    static constexpr int kStartedChecks = 100;                       // 1 ms apart

    // `log` (may be null) receives one line for each failing libpulse call;
    // `threadName` names the loop thread that fills the stream.
    PulseRender(FillCallback fill, void* user, std::uint32_t periodFrames,
                core::Logger* log = nullptr, const char* threadName = "render");
    ~PulseRender() override;
    PulseRender(const PulseRender&) = delete;
    PulseRender& operator=(const PulseRender&) = delete;

    // `endpointId` is a sink name exactly as the endpoint listing gave it.
    bool open(std::u16string_view endpointId) override;
    bool start() override;
    void stop() override;
    void close() override;
    bool isOpen() const override;
    // False once the server has ended the stream, even before stop().
    bool isStarted() const override;

    // Playback latency the server reports for this stream, in microseconds.
    std::optional<std::uint64_t> latencyUs() const;
    // The server ended the stream (its sink vanished).
    bool failed() const;
    std::uint64_t underruns() const override;
    // The server-side buffer asked for now, in milliseconds.
    std::uint32_t bufferMs() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::device
