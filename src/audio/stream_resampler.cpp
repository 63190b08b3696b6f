// StreamResampler over libsamplerate: creation on the host thread, process on the
// render thread.
#include "audio/stream_resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

namespace vellantro::audio {

namespace {
constexpr std::uint64_t kMaxInputFrames = INT_MAX;
}  // namespace

StreamResampler::~StreamResampler() {
    if (converter_ != nullptr) {
        src_delete(converter_);
    }
}

std::uint8_t StreamResampler::create(const StreamResamplerConfig& config) {
    if (converter_ != nullptr) {
        return 1;
    }
    const bool minRatioOk = config.minRatio >= kMinRatioFloor && config.minRatio <= 1.0;
    if (config.channels != kChannels || config.maxFrames < 1 ||
        config.maxFrames > kMaxFramesLimit || !minRatioOk) {
        return 2;
    }
    const double widest = std::ceil(static_cast<double>(config.maxFrames) / config.minRatio);
    const std::uint64_t capacity = static_cast<std::uint64_t>(widest) + config.margin;
    if (capacity < config.margin || capacity > kMaxInputFrames) {
        return 2;  // the library counts frames in int
    }
    try {
        input_.assign(capacity, 0.0f);
        output_.assign(config.maxFrames, 0.0f);
    } catch (const std::bad_alloc&) {
        return 3;
    } catch (const std::length_error&) {
        return 3;
    }
    int error = 0;
    converter_ = src_new(SRC_SINC_FASTEST, static_cast<int>(config.channels), &error);
    if (converter_ == nullptr) {
        input_ = {};
        output_ = {};
        return 3;
    }
    config_ = config;
    inputCapacity_ = capacity;
    return 0;
}

bool StreamResampler::ratioAccepted(double ratio) const {
    // NaN compares false everywhere, so it is refused explicitly.
    return std::isfinite(ratio) && ratio >= config_.minRatio && ratio <= kMaxRatio &&
           src_is_valid_ratio(ratio) != 0;
}

ResampleResult StreamResampler::process(const std::int16_t* input, std::uint64_t inputCount,
                                        std::int16_t* output, std::uint64_t outputCount,
                                        double ratio) {
    if (converter_ == nullptr) {
        return {0, 0, 4};
    }
    if (!ratioAccepted(ratio)) {
        return {0, 0, 5};
    }
    const std::uint64_t outFrames = std::min(outputCount, config_.maxFrames);
    if (outFrames == 0) {
        return {0, 0, 0};
    }
    const std::uint64_t inFrames = std::min(inputCount, inputCapacity_);
    src_short_to_float_array(input, input_.data(), static_cast<int>(inFrames));

    SRC_DATA data{};
    data.data_in = input_.data();
    data.data_out = output_.data();
    data.input_frames = static_cast<long>(inFrames);
    data.output_frames = static_cast<long>(outFrames);
    data.end_of_input = 0;
    data.src_ratio = ratio;
    if (src_process(converter_, &data) != 0) {
        return {0, 0, 6};
    }
    src_float_to_short_array(output_.data(), output, static_cast<int>(data.output_frames_gen));
    lastRatio_ = ratio;
    return {static_cast<std::uint64_t>(data.input_frames_used),
            static_cast<std::uint64_t>(data.output_frames_gen), 0};
}

std::uint8_t StreamResampler::reset() {
    if (converter_ == nullptr) {
        return 4;
    }
    return src_reset(converter_) == 0 ? 0 : 6;
}

std::uint8_t StreamResampler::setRatio(double ratio) {
    if (converter_ == nullptr) {
        return 4;
    }
    if (!ratioAccepted(ratio)) {
        return 5;
    }
    return src_set_ratio(converter_, ratio) == 0 ? 0 : 6;
}

}  // namespace vellantro::audio
