// One libsamplerate converter (fastest sinc quality, mono) for the receive pipeline's
// drift correction. create runs on the host thread; process runs on the render thread.
#pragma once

#include <cstdint>
#include <vector>

struct SRC_STATE_tag;  // libsamplerate's converter, kept out of this header

namespace vellantro::audio {

struct StreamResamplerConfig {
    std::uint32_t channels = 1;   // must be 1
    std::uint64_t maxFrames = 0;  // output capacity per call, 1..65536
    std::uint64_t margin = 0;     // extra input frames beyond maxFrames / minRatio
    double minRatio = 0.5;        // smallest accepted ratio, in [1/256, 1]
};

struct ResampleResult {
    std::uint64_t used = 0;       // input frames consumed
    std::uint64_t generated = 0;  // output frames written
    std::uint8_t status = 0;      // see StreamResampler::process
};

// Converts 16-bit input to 16-bit output at a ratio (output frames per input frame) that
// may change from call to call; the converter keeps its filter history between calls,
// so consecutive blocks join without clicks.
//
// - create allocates everything (converter, float buffers); process allocates nothing,
//   locks nothing and makes no system call.
// - Status codes: 0 done, 1 already created, 2 bad configuration, 3 converter not
//   created, 4 no converter, 5 invalid ratio, 6 library error.
class StreamResampler {
  public:
    static constexpr std::uint32_t kChannels = 1;
    static constexpr std::uint64_t kMaxFramesLimit = 65536;
    static constexpr double kMinRatioFloor = 1.0 / 256.0;
    static constexpr double kMaxRatio = 32.0;

    StreamResampler() = default;
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Host thread: 0, 1, 2 or 3.
    std::uint8_t create(const StreamResamplerConfig& config);

    // Render thread. Consumes up to inputCapacity() frames of `input` and writes up to
    // min(outputCount, maxFrames) frames to `output`: status 0, 4, 5 or 6. On a failure
    // the counts are zero and `output` is untouched.
    ResampleResult process(const std::int16_t* input, std::uint64_t inputCount,
                           std::int16_t* output, std::uint64_t outputCount, double ratio);

    // Clears the filter history: 0, 4 or 6.
    std::uint8_t reset();

    // Sets the ratio without interpolating from the previous one: 0, 4, 5 or 6.
    std::uint8_t setRatio(double ratio);

    bool created() const { return converter_ != nullptr; }
    std::uint64_t inputCapacity() const { return inputCapacity_; }
    std::uint64_t maxFrames() const { return config_.maxFrames; }
    double lastRatio() const { return lastRatio_; }

  private:
    bool ratioAccepted(double ratio) const;

    StreamResamplerConfig config_;
    SRC_STATE_tag* converter_ = nullptr;
    std::uint64_t inputCapacity_ = 0;
    std::vector<float> input_;
    std::vector<float> output_;
    double lastRatio_ = 1.0;
};

}  // namespace vellantro::audio
