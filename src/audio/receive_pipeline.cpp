// ReceivePipeline: configuration on the host thread, push on the pump thread, pull on
// the render thread.
#include "audio/receive_pipeline.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vellantro::audio {

ReceivePipeline::ReceivePipeline()
    : jitterBuffer_(std::make_unique<JitterBuffer>(config_.jitterBuffer())),
      controller_(config_.fillController()) {}

std::uint8_t ReceivePipeline::configure(const ReceivePipelineConfig& config) {
    if (configured_) {
        return 2;
    }
    if (config.blockLimit == 0 || config.blockLimit > kMaxBlockLimit) {
        return 3;
    }
    try {
        jitterBuffer_ = std::make_unique<JitterBuffer>(config.jitterBuffer());
    } catch (const std::exception&) {
        return 3;
    }
    const StreamResamplerConfig resamplerConfig{StreamResampler::kChannels, config.blockLimit,
                                                kResamplerMarginFrames, kResamplerMinRatio};
    if (resampler_.create(resamplerConfig) != 0) {
        return 4;
    }
    staging_.assign(resampler_.inputCapacity(), 0);
    stagingFill_ = 0;
    config_ = config;
    controller_ = FillController(config.fillController());
    configured_ = true;
    return 0;
}

std::uint8_t ReceivePipeline::reset() {
    if (!configured_) {
        return 1;
    }
    jitterBuffer_->flush();
    controller_.resetState();
    if (resampler_.reset() != 0 || resampler_.setRatio(1.0) != 0) {
        return 4;
    }
    stagingFill_ = 0;
    return 0;
}

TransferResult ReceivePipeline::push(const std::int16_t* samples, std::uint64_t count) {
    if (!configured_) {
        return {0, 0};
    }
    return jitterBuffer_->write(samples, count);
}

PullResult ReceivePipeline::pull(std::int16_t* buffer, std::uint64_t count) {
    PullResult result{0, 0, 1.0, 0};
    if (!configured_) {
        std::fill_n(buffer, count, std::int16_t{0});
        result.status = 1;
        return result;
    }
    if (count > config_.blockLimit) {
        std::fill_n(buffer, count, std::int16_t{0});
        result.status = 5;
        return result;
    }
    if (count == 0) {
        result.ratio = controller_.ratio();
        return result;
    }

    FillSnapshot snapshot = jitterBuffer_->snapshot();
    snapshot.fillFrames += stagingFill_;
    const double ratio = controller_.update(snapshot);
    result.ratio = ratio;

    const double wanted = std::ceil(static_cast<double>(count) / ratio);
    const std::uint64_t need = std::min(static_cast<std::uint64_t>(wanted) + kStagingSlackFrames,
                                        static_cast<std::uint64_t>(staging_.size()));
    if (need > stagingFill_) {
        const TransferResult t =
            jitterBuffer_->read(staging_.data() + stagingFill_, need - stagingFill_);
        stagingFill_ += t.moved + t.shortfall;  // the shortfall arrived as zeros
        result.underrunFrames = t.shortfall;
    }

    const ResampleResult r =
        resampler_.process(staging_.data(), stagingFill_, buffer, count, ratio);
    if (r.status != 0) {
        std::fill_n(buffer, count, std::int16_t{0});
        result.status = 4;
        return result;
    }

    const std::uint64_t consumed = std::min(stagingFill_, r.used);
    std::copy(staging_.begin() + static_cast<std::ptrdiff_t>(consumed),
              staging_.begin() + static_cast<std::ptrdiff_t>(stagingFill_), staging_.begin());
    stagingFill_ -= consumed;
    if (r.generated < count) {
        std::fill(buffer + r.generated, buffer + count, std::int16_t{0});
    }
    result.frames = count;
    result.status = 0;
    return result;
}

}  // namespace vellantro::audio
