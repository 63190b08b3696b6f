// The phone's receive pipeline: loss concealment and arrival timing on the way in, the
// jitter buffer, the drift loop and resampler on the way out. The pump thread pushes,
// the render thread pulls; configure and reset run on the host thread while neither is
// running; the studio reads linkStats at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "audio/arrival_jitter.h"
#include "audio/fill_controller.h"
#include "audio/jitter_buffer.h"
#include "audio/link_stats.h"
#include "audio/loss_concealer.h"
#include "audio/stream_resampler.h"
#include "net/audio_ring.h"

namespace vellantro::audio {

struct ReceivePipelineConfig {
    std::uint32_t sampleRate = 48000;
    std::uint32_t minFillMs = 30;
    std::uint32_t maxFillMs = 240;
    double targetFillFrames = 1440.0;  // the lowest target (30 ms at 48 kHz)
    double maxTargetFrames = 7200.0;   // the highest target (150 ms)
    double smoothing = 0.02;
    double proportionalGain = 0.000004;
    double integralGain = 0.000000005;
    double engageThreshold = 192.0;
    double engageAboveThreshold = 288.0;
    double releaseThreshold = 48.0;
    double maxDeviation = 0.026;
    double maxStep = 0.0002;
    double lowFillFrames = 720.0;
    std::uint64_t blockLimit = 1024;  // largest pull, 1..16384

    JitterBufferConfig jitterBuffer() const { return {sampleRate, minFillMs, maxFillMs}; }
    FillControllerConfig fillController() const {
        return {
            smoothing,        proportionalGain, integralGain, engageThreshold, engageAboveThreshold,
            releaseThreshold, maxDeviation,     maxStep,      lowFillFrames};
    }
};

enum class PipelineStatus : std::uint8_t {
    Ok = 0,
    NotConfigured = 1,
    AlreadyConfigured = 2,
    BadConfiguration = 3,  // block limit or jitter-buffer configuration
    ResamplerFailed = 4,
    TooLarge = 5,  // a pull of more than the block limit
};

// "ok", "not configured", ... for log lines.
std::string_view pipelineStatusName(PipelineStatus status);

struct PullResult {
    std::uint64_t frames = 0;          // frames written (the requested count on success)
    std::uint64_t underrunFrames = 0;  // stand-in frames because the buffer ran dry
    double ratio = 1.0;                // ratio used (1.0 when nothing was computed)
    PipelineStatus status = PipelineStatus::Ok;
};

// Network audio arrives in bursts, with holes, and at the phone's clock; the render
// device consumes it at its own. The pipeline
//  - stands in for lost datagrams (a sequence gap whose missing samples the timestamps
//    give, up to kMaxConcealFrames; a longer gap is a discontinuity and nothing is
//    inserted), so loss never looks like a slow phone;
//  - measures each datagram's lateness and sets the target fill from it (30 ms on a
//    clean link, up to 150 ms, plus the user's margin);
//  - starts playback by waiting for the target fill, never by resampling, and after the
//    buffer ran dry (concealed like a loss: fade out, fade back in) waits for it again;
//  - follows the phone's clock (measured from arrivals) within +-2.6 % and trims the
//    fill to the target with a gentle loop; audio above the target after a burst is
//    dropped where it is quiet.
//
// - Configured once (configure, then reset); there is no way back but destruction.
// - push/pushDatagram/setMarginMs: pump thread (setMarginMs: any thread). pull: render
//   thread. Neither allocates, locks or makes a system call; a pull always yields
//   `count` frames.
class ReceivePipeline {
  public:
    static constexpr std::uint64_t kMaxBlockLimit = 16384;
    static constexpr std::uint64_t kResamplerMarginFrames = 64;
    static constexpr double kResamplerMinRatio = 0.5;
    // Input beyond count / ratio that a pull stages, so the sinc filter never starves.
    static constexpr std::uint64_t kStagingSlackFrames = 8;
    static constexpr std::uint64_t kMaxConcealFrames = 4800;  // 100 ms
    static constexpr std::uint32_t kMaxMarginMs = 100;
    // Quiet audio is dropped while the fill stands this far above the target, in chunks
    // whose samples all stay within kQuietLevel (about -50 dBFS).
    static constexpr double kTrimExcessFrames = 480.0;
    static constexpr std::uint64_t kTrimChunkFrames = 240;
    static constexpr std::int16_t kQuietLevel = 100;
    static constexpr int kTrimChunksPerPull = 4;
    static constexpr std::uint64_t kMaxDatagramFrames = 4096;
    // The base ratio (the phone's measured clock) is followed at up to 0.1 % per pull:
    // a new phone 2 % off is matched within about 0.2 s, a glide rather than a step.
    static constexpr double kBaseStepPerPull = 0.001;

    ReceivePipeline();

    // Host thread: Ok, AlreadyConfigured, BadConfiguration or ResamplerFailed.
    [[nodiscard]] PipelineStatus configure(const ReceivePipelineConfig& config);

    // Host thread: empties the buffers and restarts the controller, the converter and
    // the stream tracking: Ok, NotConfigured or ResamplerFailed.
    [[nodiscard]] PipelineStatus reset();

    // Pump thread: plain samples with no stream position, stored as they are.
    TransferResult push(const std::int16_t* samples, std::uint64_t count);

    // Pump thread: one datagram from the audio ring. A timed datagram that follows a gap
    // gets the missing samples concealed ahead of it; its arrival feeds the target.
    // Returns what the jitter buffer took of the datagram itself.
    TransferResult pushDatagram(const net::DatagramStamp& stamp, const std::int16_t* samples,
                                std::uint64_t count);

    // Render thread: writes exactly `count` frames to `buffer` (zeroes on any failure).
    PullResult pull(std::int16_t* buffer, std::uint64_t count);

    // Extra target fill the user chose (more delay, fewer holes), 0..kMaxMarginMs.
    void setMarginMs(std::uint32_t ms);
    std::uint32_t marginMs() const { return marginMs_.load(std::memory_order_relaxed); }

    LinkStats linkStats() const { return stats_.read(); }

    bool configured() const { return configured_; }
    bool playing() const { return playing_; }
    const ReceivePipelineConfig& config() const { return config_; }
    const JitterBuffer& jitterBuffer() const { return *jitterBuffer_; }
    const FillController& controller() const { return controller_; }
    std::uint64_t stagingFill() const { return stagingFill_; }
    // Render side: what the drift loop reads: the jitter buffer, the staging array and
    // the input the converter holds.
    double bufferedFrames() const;
    // Render side: the target fill the last pull steered to.
    double targetFrames() const { return targetFrames_.load(std::memory_order_relaxed); }
    // Pump side totals.
    std::uint64_t concealedFrames() const { return concealedFrames_; }
    std::uint64_t lostFrames() const { return lostFrames_; }
    std::uint64_t lostDatagrams() const { return lostDatagrams_; }
    // Render side totals.
    std::uint64_t trimmedFrames() const { return trimmedFrames_; }

  private:
    // Pump side.
    void writeConcealment(std::uint64_t frames);
    TransferResult writeAdmitted(const std::int16_t* samples, std::uint64_t count);
    void publishTarget();
    // Render side.
    void trimQuiet(double fill);
    void stage(std::uint64_t need, PullResult& result);

    ReceivePipelineConfig config_;
    std::unique_ptr<JitterBuffer> jitterBuffer_;
    FillController controller_;
    StreamResampler resampler_;
    std::vector<std::int16_t> staging_;
    std::uint64_t stagingFill_ = 0;
    bool configured_ = false;

    // Pump thread.
    LossConcealer pushConcealer_;
    ArrivalJitter arrivals_;
    std::array<std::int16_t, kMaxDatagramFrames> pushScratch_{};
    bool haveStream_ = false;
    std::uint32_t lastSequence_ = 0;
    std::uint32_t expectedTimestamp_ = 0;
    std::uint64_t positionFrames_ = 0;
    std::uint64_t datagramFrames_ = 480;  // length of the last datagram
    std::uint64_t datagramsReceived_ = 0;
    std::uint64_t lostDatagrams_ = 0;
    std::uint64_t lostFrames_ = 0;
    std::uint64_t concealedFrames_ = 0;
    std::uint64_t discontinuities_ = 0;
    double recentLoss_ = 0.0;

    // Render thread.
    LossConcealer pullConcealer_;
    bool playing_ = false;
    bool streamSeen_ = false;           // some real audio was played since reset
    std::uint64_t dryFrames_ = 0;       // stand-in frames since the buffer ran dry
    std::uint64_t underrunFrames_ = 0;  // total stand-in frames while a stream was expected
    std::uint64_t trimmedFrames_ = 0;
    double driftPpm_ = 0.0;
    double renderBase_ = 1.0;     // the base ratio as the render side follows it
    double converterHeld_ = 0.0;  // input the converter holds in its filter, frames

    // Between the threads.
    std::atomic<double> targetFrames_{1440.0};      // pump writes, render reads
    std::atomic<double> baseRatio_{1.0};            // pump writes, render reads
    std::atomic<std::uint32_t> periodFrames_{480};  // render writes, pump reads
    std::atomic<std::uint32_t> marginMs_{0};
    LinkStatsBoard stats_;
};

}  // namespace vellantro::audio
