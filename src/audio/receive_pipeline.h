// The phone's receive pipeline: jitter buffer, fill controller and drift resampler.
// The pump thread pushes, the render thread pulls; configure and reset run on the host
// thread while neither is running.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/fill_controller.h"
#include "audio/jitter_buffer.h"
#include "audio/stream_resampler.h"

namespace vellantro::audio {

struct ReceivePipelineConfig {
    std::uint32_t sampleRate = 48000;
    std::uint32_t minFillMs = 30;
    std::uint32_t maxFillMs = 240;
    double targetFillFrames = 1440.0;
    double smoothing = 0.05;
    double proportionalGain = 0.00001;
    double integralGain = 0.00000001;
    double engageThreshold = 192.0;
    double releaseThreshold = 48.0;
    double maxDeviation = 0.02;
    double maxStep = 0.0001;
    double lowFillFrames = 720.0;
    std::uint64_t blockLimit = 1024;  // largest pull, 1..16384

    JitterBufferConfig jitterBuffer() const { return {sampleRate, minFillMs, maxFillMs}; }
    FillControllerConfig fillController() const {
        return {targetFillFrames, smoothing,    proportionalGain, integralGain, engageThreshold,
                releaseThreshold, maxDeviation, maxStep,          lowFillFrames};
    }
};

struct PullResult {
    std::uint64_t frames = 0;          // frames written (the requested count on success)
    std::uint64_t underrunFrames = 0;  // silence inserted because the buffer ran dry
    double ratio = 1.0;                // ratio used (1.0 when nothing was computed)
    std::uint8_t status = 0;           // 0 ok, 1 not configured, 4 resampler, 5 too large
};

// Network audio arrives in bursts and at the phone's clock; the render device consumes
// it at its own. The pipeline buffers about 30 ms and resamples by a ratio within
// +-2 % so the buffered amount stays near that target without audible pitch steps.
//
// - Configured once (configure, then reset); there is no way back but destruction.
// - push: pump thread only. pull: render thread only. Neither allocates, locks or makes
//   a system call; a pull always yields `count` frames (silence where data is missing).
class ReceivePipeline {
  public:
    static constexpr std::uint64_t kMaxBlockLimit = 16384;
    static constexpr std::uint64_t kResamplerMarginFrames = 64;
    static constexpr double kResamplerMinRatio = 0.5;
    // Input beyond count / ratio that a pull stages, so the sinc filter never starves.
    static constexpr std::uint64_t kStagingSlackFrames = 8;

    ReceivePipeline();

    // Host thread: 0 done, 2 already configured, 3 bad block limit or jitter-buffer
    // configuration, 4 resampler not created.
    std::uint8_t configure(const ReceivePipelineConfig& config);

    // Host thread: empties the buffers and restarts the controller and the converter.
    // 0 done, 1 not configured, 4 converter reset failed.
    std::uint8_t reset();

    // Pump thread: stores what fits in the jitter buffer; {0, 0} when not configured.
    TransferResult push(const std::int16_t* samples, std::uint64_t count);

    // Render thread: writes exactly `count` frames to `buffer` (zeroes on any failure).
    PullResult pull(std::int16_t* buffer, std::uint64_t count);

    bool configured() const { return configured_; }
    const ReceivePipelineConfig& config() const { return config_; }
    const JitterBuffer& jitterBuffer() const { return *jitterBuffer_; }
    const FillController& controller() const { return controller_; }
    std::uint64_t stagingFill() const { return stagingFill_; }

  private:
    ReceivePipelineConfig config_;
    std::unique_ptr<JitterBuffer> jitterBuffer_;
    FillController controller_;
    StreamResampler resampler_;
    std::vector<std::int16_t> staging_;
    std::uint64_t stagingFill_ = 0;
    bool configured_ = false;
};

}  // namespace vellantro::audio
