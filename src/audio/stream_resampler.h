// The receive pipeline's drift correction: a mono polyphase windowed-sinc converter
// built for ratios near 1. create runs on the host thread; process runs on the render
// thread.
//
// The trade-off: the drift ratio stays within a few percent of 1, so one fixed kernel
// serves it, read from a table of kTablePhases phases with linear interpolation between
// neighbours and computed with the processor's vector instructions. kTaps taps with a
// Kaiser window keep 0-19.2 kHz flat (the band a 48 kHz phone stream carries) and put
// everything above 22.8 kHz (0.95 of Nyquist) at least 100 dB down, for 1 ms of delay
// (kTaps / 2 input frames). Ratios below 0.95 narrow the kernel's band with the ratio
// so that nothing folds back; that path is slower (per-tap interpolation) and only
// reached far outside the drift controller's range.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dsp/interpolated_dot.h"

namespace vellantro::audio {

struct StreamResamplerConfig {
    std::uint32_t channels = 1;   // must be 1
    std::uint64_t maxFrames = 0;  // output capacity per call, 1..65536
    std::uint64_t margin = 0;     // extra input frames beyond maxFrames / minRatio
    double minRatio = 0.5;        // smallest accepted ratio, in [1/256, 1]
};

enum class ResamplerStatus : std::uint8_t {
    Done = 0,
    AlreadyCreated = 1,
    BadConfiguration = 2,
    CreateFailed = 3,  // the tables or buffers could not be allocated
    NotCreated = 4,
    InvalidRatio = 5,
};

// "done", "already created", ... for log lines.
std::string_view resamplerStatusName(ResamplerStatus status);

struct ResampleResult {
    std::uint64_t used = 0;       // input frames consumed
    std::uint64_t generated = 0;  // output frames written
    ResamplerStatus status = ResamplerStatus::Done;
};

// Converts 16-bit input to 16-bit output at a ratio (output frames per input frame) that
// may change from call to call; the converter keeps its filter history between calls,
// so consecutive blocks join without clicks.
//
// - create allocates everything (converter, float buffers); process allocates nothing,
//   locks nothing and makes no system call.
class StreamResampler {
  public:
    static constexpr std::uint32_t kChannels = 1;
    static constexpr std::size_t kTaps = 96;
    static constexpr std::size_t kTablePhases = 512;
    static constexpr double kNarrowingBelowRatio = 0.95;
    static constexpr std::uint64_t kMaxFramesLimit = 65536;
    static constexpr double kMinRatioFloor = 1.0 / 256.0;
    static constexpr double kMaxRatio = 32.0;

    StreamResampler() = default;
    ~StreamResampler() = default;
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Host thread: Done, AlreadyCreated, BadConfiguration or CreateFailed.
    [[nodiscard]] ResamplerStatus create(const StreamResamplerConfig& config);

    // Render thread. Consumes up to inputCapacity() frames of `input` and writes up to
    // min(outputCount, maxFrames) frames to `output`: Done, NotCreated or InvalidRatio. On a
    // failure the counts are zero and `output` is untouched.
    ResampleResult process(const std::int16_t* input, std::uint64_t inputCount,
                           std::int16_t* output, std::uint64_t outputCount, double ratio);

    // Clears the filter history: Done or NotCreated.
    [[nodiscard]] ResamplerStatus reset();

    // Sets the ratio without interpolating from the previous one: Done, NotCreated or
    // InvalidRatio.
    [[nodiscard]] ResamplerStatus setRatio(double ratio);

    bool created() const { return !table_.empty(); }
    std::uint64_t inputCapacity() const { return inputCapacity_; }
    std::uint64_t maxFrames() const { return config_.maxFrames; }
    double lastRatio() const { return lastRatio_; }

    // Tests and benchmarks: computes with `level`'s instructions from now on (create
    // chooses the best the processor has).
    void useSimdLevel(dsp::SimdLevel level) { dot_ = dsp::interpolatedDotFor(level); }

  private:
    bool ratioAccepted(double ratio) const;
    // Input frames on each side of an output that the kernel reaches at `ratio`.
    std::uint64_t reachFrames(double ratio) const;
    float narrowedSample(double position, double ratio) const;

    StreamResamplerConfig config_;
    std::uint64_t inputCapacity_ = 0;
    std::uint64_t reachMax_ = 0;  // reachFrames at config_.minRatio
    // kTablePhases + 1 rows of kTaps coefficients: row p is the kernel at phase p / kTablePhases.
    std::vector<float> table_;
    // The input still needed: history before the next output and frames taken ahead.
    std::vector<float> buffer_;
    std::uint64_t buffered_ = 0;
    double position_ = 0.0;  // the next output's place in buffer_, in input frames
    dsp::InterpolatedDot dot_ = nullptr;
    double lastRatio_ = 1.0;
};

}  // namespace vellantro::audio
