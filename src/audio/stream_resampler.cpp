// StreamResampler: the kernel table, the input it keeps between calls, and the
// conversion loop. create, reset and setRatio on the host thread; process on the render
// thread.
#include "audio/stream_resampler.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>

namespace vellantro::audio {

namespace {

constexpr std::uint64_t kMaxInputFrames = INT_MAX;
constexpr std::size_t kHalfTaps = StreamResampler::kTaps / 2;
// Band edges in cycles per input frame: 19.2 kHz and 22.8 kHz at 48 kHz.
constexpr double kPassEdge = 0.40;
constexpr double kStopEdge = 0.475;
constexpr double kCutoff = (kPassEdge + kStopEdge) / 2.0;
// Kaiser's beta for about 110 dB of stopband over this transition and length.
constexpr double kKaiserBeta = 11.2;
constexpr float kPcmScale = 32768.0f;

static_assert(StreamResampler::kTaps % dsp::kInterpolatedDotStep == 0,
              "the vector kernels take whole steps");

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

// The prototype kernel `u` input frames from the output's place.
double kernel(double u) {
    const double r = u / static_cast<double>(kHalfTaps);
    if (r <= -1.0 || r >= 1.0) {
        return 0.0;
    }
    const double a = std::numbers::pi * 2.0 * kCutoff * u;
    const double sinc = a == 0.0 ? 1.0 : std::sin(a) / a;
    const double window = besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kKaiserBeta);
    return 2.0 * kCutoff * sinc * window;
}

// Rounds to nearest with one instruction (the default rounding mode), then clips.
std::int16_t toPcm(float sample) {
    const int rounded = _mm_cvtss_si32(_mm_set_ss(sample * kPcmScale));
    return static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
}

}  // namespace

std::string_view resamplerStatusName(ResamplerStatus status) {
    switch (status) {
        case ResamplerStatus::Done:
            return "done";
        case ResamplerStatus::AlreadyCreated:
            return "already created";
        case ResamplerStatus::BadConfiguration:
            return "bad configuration";
        case ResamplerStatus::CreateFailed:
            return "create failed";
        case ResamplerStatus::NotCreated:
            return "not created";
        case ResamplerStatus::InvalidRatio:
            return "invalid ratio";
    }
    return "?";
}

ResamplerStatus StreamResampler::create(const StreamResamplerConfig& config) {
    if (created()) {
        return ResamplerStatus::AlreadyCreated;
    }
    const bool minRatioOk = config.minRatio >= kMinRatioFloor && config.minRatio <= 1.0;
    if (config.channels != kChannels || config.maxFrames < 1 ||
        config.maxFrames > kMaxFramesLimit || !minRatioOk) {
        return ResamplerStatus::BadConfiguration;
    }
    const double widest = std::ceil(static_cast<double>(config.maxFrames) / config.minRatio);
    const std::uint64_t capacity = static_cast<std::uint64_t>(widest) + config.margin;
    if (capacity < config.margin || capacity > kMaxInputFrames) {
        return ResamplerStatus::BadConfiguration;
    }
    config_ = config;
    const std::uint64_t reach = reachFrames(config.minRatio);
    try {
        // After a call the buffer keeps at most 2 * reach + 1 frames; a call adds its input.
        buffer_.assign(capacity + 2 * reach + 2, 0.0f);
        table_.assign((kTablePhases + 1) * kTaps, 0.0f);
    } catch (const std::bad_alloc&) {
        buffer_ = {};
        table_ = {};
        return ResamplerStatus::CreateFailed;
    } catch (const std::length_error&) {
        buffer_ = {};
        table_ = {};
        return ResamplerStatus::CreateFailed;
    }
    for (std::size_t p = 0; p <= kTablePhases; ++p) {
        float* row = table_.data() + p * kTaps;
        const double phase = static_cast<double>(p) / kTablePhases;
        double sum = 0.0;
        for (std::size_t k = 0; k < kTaps; ++k) {
            const double value = kernel(phase + static_cast<double>(kHalfTaps - 1) - k);
            row[k] = static_cast<float>(value);
            sum += value;
        }
        for (std::size_t k = 0; k < kTaps; ++k) {
            row[k] = static_cast<float>(row[k] / sum);  // every phase passes DC at exactly 1
        }
    }
    inputCapacity_ = capacity;
    reachMax_ = reach;
    dot_ = dsp::interpolatedDotFor(dsp::bestSimdLevel());
    lastRatio_ = 1.0;
    return reset();
}

std::uint64_t StreamResampler::reachFrames(double ratio) const {
    if (ratio >= kNarrowingBelowRatio) {
        return kHalfTaps;
    }
    return static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(kHalfTaps) * kNarrowingBelowRatio / ratio));
}

bool StreamResampler::ratioAccepted(double ratio) const {
    // NaN compares false everywhere, so it is refused explicitly.
    return std::isfinite(ratio) && ratio >= config_.minRatio && ratio <= kMaxRatio;
}

float StreamResampler::narrowedSample(double position, double ratio) const {
    const double scale = ratio / kNarrowingBelowRatio;
    const auto reach = static_cast<std::int64_t>(reachFrames(ratio));
    const auto centre = static_cast<std::int64_t>(std::floor(position));
    float sum = 0.0f;
    for (std::int64_t j = centre - reach + 1; j <= centre + reach; ++j) {
        const double u = scale * (position - static_cast<double>(j));
        const double whole = std::floor(u);
        if (u <= -static_cast<double>(kHalfTaps) || u >= static_cast<double>(kHalfTaps)) {
            continue;
        }
        const auto tap = static_cast<std::size_t>(static_cast<std::int64_t>(kHalfTaps) - 1 -
                                                  static_cast<std::int64_t>(whole));
        const double at = (u - whole) * kTablePhases;
        const auto phase = static_cast<std::size_t>(at);
        const auto w = static_cast<float>(at - static_cast<double>(phase));
        const float h0 = table_[phase * kTaps + tap];
        const float h1 = table_[(phase + 1) * kTaps + tap];
        sum += buffer_[static_cast<std::size_t>(j)] * (h0 + w * (h1 - h0));
    }
    return sum * static_cast<float>(scale);
}

ResampleResult StreamResampler::process(const std::int16_t* input, std::uint64_t inputCount,
                                        std::int16_t* output, std::uint64_t outputCount,
                                        double ratio) {
    if (!created()) {
        return {0, 0, ResamplerStatus::NotCreated};
    }
    if (!ratioAccepted(ratio)) {
        return {0, 0, ResamplerStatus::InvalidRatio};
    }
    const std::uint64_t outFrames = std::min(outputCount, config_.maxFrames);
    if (outFrames == 0) {
        return {0, 0, ResamplerStatus::Done};
    }
    // Everything offered is converted after what is kept; only what the outputs reach
    // counts as used, the rest is offered again next time.
    const std::uint64_t offered = std::min(inputCount, inputCapacity_);
    float* incoming = buffer_.data() + buffered_;
    for (std::uint64_t i = 0; i < offered; ++i) {
        incoming[i] = static_cast<float>(input[i]) / kPcmScale;
    }
    const std::uint64_t available = buffered_ + offered;

    // The step (input frames per output frame) moves in a straight line from the last
    // call's to this one's across the block, so a change never jumps.
    const double fromStep = 1.0 / lastRatio_;
    const double stepChange = (1.0 / ratio - fromStep) / static_cast<double>(outFrames);
    const bool narrowing = std::min(lastRatio_, ratio) < kNarrowingBelowRatio;
    double position = position_;
    std::uint64_t reached = 0;  // one past the last input frame any output used
    std::uint64_t generated = 0;
    for (; generated < outFrames; ++generated) {
        const double step = fromStep + stepChange * static_cast<double>(generated + 1);
        const auto centre = static_cast<std::uint64_t>(position);
        float sample = 0.0f;
        if (!narrowing) {
            if (centre + kHalfTaps >= available) {
                break;
            }
            const double at = (position - static_cast<double>(centre)) * kTablePhases;
            const auto phase = static_cast<std::size_t>(at);
            const float* row = table_.data() + phase * kTaps;
            sample = dot_(buffer_.data() + centre + 1 - kHalfTaps, row, row + kTaps, kTaps,
                          static_cast<float>(at - static_cast<double>(phase)));
            reached = centre + kHalfTaps + 1;
        } else {
            const double r = 1.0 / step;
            const std::uint64_t reach = reachFrames(r);
            if (centre + reach >= available) {
                break;
            }
            sample = narrowedSample(position, r);
            reached = std::max(reached, centre + reach + 1);
        }
        output[generated] = toPcm(sample);
        position += step;
    }
    const std::uint64_t used = reached > buffered_ ? std::min(reached - buffered_, offered) : 0;
    buffered_ += used;

    // Keep only what the next output can reach back to.
    const auto next = static_cast<std::uint64_t>(position);
    const std::uint64_t drop = std::min(next + 1 > reachMax_ ? next + 1 - reachMax_ : 0, buffered_);
    if (drop > 0) {
        std::memmove(buffer_.data(), buffer_.data() + drop, (buffered_ - drop) * sizeof(float));
        buffered_ -= drop;
        position -= static_cast<double>(drop);
    }
    position_ = position;
    lastRatio_ = ratio;
    return {used, generated, ResamplerStatus::Done};
}

ResamplerStatus StreamResampler::reset() {
    if (!created()) {
        return ResamplerStatus::NotCreated;
    }
    // Silence before the first frame: the first outputs need no input ahead of them,
    // which delays the stream by half the kernel.
    buffered_ = reachMax_ + kHalfTaps + 1;
    std::fill_n(buffer_.begin(), buffered_, 0.0f);
    position_ = static_cast<double>(reachMax_);
    return ResamplerStatus::Done;
}

ResamplerStatus StreamResampler::setRatio(double ratio) {
    if (!created()) {
        return ResamplerStatus::NotCreated;
    }
    if (!ratioAccepted(ratio)) {
        return ResamplerStatus::InvalidRatio;
    }
    lastRatio_ = ratio;
    return ResamplerStatus::Done;
}

}  // namespace vellantro::audio
