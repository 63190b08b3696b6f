// ReceivePipeline: configuration on the host thread, push on the pump thread, pull on
// the render thread.
#include "audio/receive_pipeline.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vellantro::audio {

namespace {

constexpr double kFramesPerMs = 48.0;
constexpr std::uint32_t kTimestampMask = 0xFFFFFF;
// Weight of one datagram in the recent loss figure: about the last 1000 (10 s).
constexpr double kLossWeight = 0.001;
constexpr std::uint32_t kLossStepsPerGap = 100;
// Silence while waiting for a stream that stopped counts as underrun for at most 1 s.
constexpr std::uint64_t kDryCountLimitFrames = 48000;
constexpr double kDriftSmoothing = 0.01;

// A 24-bit timestamp difference as a signed value.
std::int32_t signedTimestampGap(std::uint32_t timestamp, std::uint32_t expected) {
    // The mask makes the difference wrap with the 24-bit counter: 0x000010 after an expected
    // 0xFFFFF0 gives 0x20, or +32, and the reverse gives 0xFFFFE0, or -32.
    const std::uint32_t d = (timestamp - expected) & kTimestampMask;
    return d >= 0x800000u ? static_cast<std::int32_t>(d) - 0x1000000 : static_cast<std::int32_t>(d);
}

}  // namespace

std::string_view pipelineStatusName(PipelineStatus status) {
    switch (status) {
        case PipelineStatus::Ok:
            return "ok";
        case PipelineStatus::NotConfigured:
            return "not configured";
        case PipelineStatus::AlreadyConfigured:
            return "already configured";
        case PipelineStatus::BadConfiguration:
            return "bad configuration";
        case PipelineStatus::ResamplerFailed:
            return "resampler failed";
        case PipelineStatus::TooLarge:
            return "too large";
    }
    return "?";
}

ReceivePipeline::ReceivePipeline()
    : jitterBuffer_(std::make_unique<JitterBuffer>(config_.jitterBuffer())),
      controller_(config_.fillController()) {}

PipelineStatus ReceivePipeline::configure(const ReceivePipelineConfig& config) {
    if (configured_) {
        return PipelineStatus::AlreadyConfigured;
    }
    if (config.blockLimit == 0 || config.blockLimit > kMaxBlockLimit) {
        return PipelineStatus::BadConfiguration;
    }
    // An exception from building the buffer becomes a status. configured_ is set only at the very
    // end, so configure can be called again after any failure.
    try {
        jitterBuffer_ = std::make_unique<JitterBuffer>(config.jitterBuffer());
    } catch (const std::exception&) {
        return PipelineStatus::BadConfiguration;
    }
    const StreamResamplerConfig resamplerConfig{StreamResampler::kChannels, config.blockLimit,
                                                kResamplerMarginFrames, kResamplerMinRatio};
    if (resampler_.create(resamplerConfig) != ResamplerStatus::Done) {
        return PipelineStatus::ResamplerFailed;
    }
    // Sized once here so that pull never has to grow it; pull limits its request to this size.
    staging_.assign(resampler_.inputCapacity(), 0);
    stagingFill_ = 0;
    config_ = config;
    controller_ = FillController(config.fillController());
    targetFrames_.store(config.targetFillFrames, std::memory_order_relaxed);
    configured_ = true;
    return PipelineStatus::Ok;
}

// Rewrites plain members of both the pump and the render side without a lock, so neither may be
// running. The margin and the last period length are kept.
PipelineStatus ReceivePipeline::reset() {
    if (!configured_) {
        return PipelineStatus::NotConfigured;
    }
    jitterBuffer_->flush();
    controller_.resetState();
    if (resampler_.reset() != ResamplerStatus::Done ||
        resampler_.setRatio(1.0) != ResamplerStatus::Done) {
        return PipelineStatus::ResamplerFailed;
    }
    stagingFill_ = 0;

    pushConcealer_.reset();
    arrivals_.reset();
    haveStream_ = false;
    positionFrames_ = 0;
    datagramFrames_ = 480;
    datagramsReceived_ = lostDatagrams_ = lostFrames_ = concealedFrames_ = 0;
    discontinuities_ = 0;
    recentLoss_ = 0.0;

    pullConcealer_.reset();
    playing_ = false;
    streamSeen_ = false;
    dryFrames_ = underrunFrames_ = trimmedFrames_ = 0;
    driftPpm_ = 0.0;
    renderBase_ = 1.0;
    converterHeld_ = 0.0;

    targetFrames_.store(config_.targetFillFrames, std::memory_order_relaxed);
    baseRatio_.store(1.0, std::memory_order_relaxed);
    stats_.clear();
    return PipelineStatus::Ok;
}

void ReceivePipeline::setMarginMs(std::uint32_t ms) {
    marginMs_.store(std::min(ms, kMaxMarginMs), std::memory_order_relaxed);
}

// ---- Pump side ---------------------------------------------------------------------

TransferResult ReceivePipeline::push(const std::int16_t* samples, std::uint64_t count) {
    if (!configured_) {
        return {0, 0};
    }
    return jitterBuffer_->write(samples, count);
}

// Splits a long gap into scratch-sized pieces; the concealer keeps its position between calls, so
// the fade runs on across them. Only frames the buffer accepted count as concealed.
void ReceivePipeline::writeConcealment(std::uint64_t frames) {
    while (frames > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(frames, pushScratch_.size());
        pushConcealer_.conceal(pushScratch_.data(), n);
        concealedFrames_ += jitterBuffer_->write(pushScratch_.data(), n).moved;
        frames -= n;
    }
}

TransferResult ReceivePipeline::writeAdmitted(const std::int16_t* samples, std::uint64_t count) {
    std::copy_n(samples, count, pushScratch_.data());
    pushConcealer_.blend(pushScratch_.data(), count);
    const TransferResult t = jitterBuffer_->write(pushScratch_.data(), count);
    pushConcealer_.observe(pushScratch_.data(), t.moved);
    if (t.shortfall > 0) {
        pushConcealer_.conceal(nullptr, 0);  // what follows the cut is faded in
    }
    return t;
}

void ReceivePipeline::publishTarget() {
    const double periodMs = periodFrames_.load(std::memory_order_relaxed) / kFramesPerMs;
    const double marginMs = marginMs_.load(std::memory_order_relaxed);
    const double floorMs = config_.targetFillFrames / kFramesPerMs;
    const double ceilingMs = std::max(config_.maxTargetFrames / kFramesPerMs, floorMs);
    // The fill is read before a pull, with the period that pull takes still in it. A
    // datagram later by L leaves the buffer without news for L plus one datagram, and
    // the reading saws by one datagram as arrivals and pulls interleave: the target is
    // L + one period + 1.5 datagrams.
    const double datagramMs = static_cast<double>(datagramFrames_) / kFramesPerMs;
    // With 5 ms lateness, a 10 ms period, 10 ms datagrams and no margin, the target is 5 + 10 + 15
    // = 30 ms, or 1440 frames. The margin also raises the floor, and the inner min keeps that
    // floor from passing the ceiling, which std::clamp requires.
    const double targetMs =
        std::clamp(arrivals_.latenessMs() + periodMs + 1.5 * datagramMs + marginMs,
                   std::min(floorMs + marginMs, ceilingMs), ceilingMs);
    targetFrames_.store(targetMs * kFramesPerMs, std::memory_order_relaxed);
    stats_.publishTarget(targetMs);

    const ArrivalJitter::Drift drift = arrivals_.drift();
    if (drift.valid) {
        // A rate of 0.0001 gives a base of about 0.9999; pull divides by the ratio and so takes in
        // about 0.01% more input. Without a valid estimate the previous base stays in force.
        const double base = std::clamp(1.0 / (1.0 + drift.rate), 1.0 - config_.maxDeviation,
                                       1.0 + config_.maxDeviation);
        baseRatio_.store(base, std::memory_order_relaxed);
    }
}

TransferResult ReceivePipeline::pushDatagram(const net::DatagramStamp& stamp,
                                             const std::int16_t* samples, std::uint64_t count) {
    if (!configured_) {
        return {0, 0};
    }
    // Without a stamp there is nothing to measure gaps or lateness by, so the samples go straight
    // to the buffer and leave statistics and target alone.
    if (!stamp.timed) {
        return push(samples, count);
    }
    TransferResult kept{0, 0};
    if (count > kMaxDatagramFrames) {  // a writer's error: keep what fits
        kept.shortfall = count - kMaxDatagramFrames;
        count = kMaxDatagramFrames;
    }
    ++datagramsReceived_;
    std::uint64_t position = positionFrames_;
    std::uint32_t missing = 0;
    if (haveStream_) {
        // Unsigned subtraction survives the counter's wrap. From 10 to 13 the jump is 3, so 2 are
        // missing; a repeated or older number counts as none. The sequence only feeds the loss
        // figures, while the timestamp gap decides how much audio is filled in.
        const std::uint32_t jump = stamp.sequence - lastSequence_;
        missing = jump >= 1 && jump < 0x80000000u ? jump - 1 : 0;
        const std::int32_t gap = signedTimestampGap(stamp.timestamp, expectedTimestamp_);
        if (gap > 0 && static_cast<std::uint64_t>(gap) <= kMaxConcealFrames) {
            // The missing samples reach the buffer only now, as a stand-in: for the
            // buffer that is as late as a datagram that took this long.
            arrivals_.add(position, stamp.arrivalUs);
            writeConcealment(static_cast<std::uint64_t>(gap));
            lostFrames_ += static_cast<std::uint64_t>(gap);
            position += static_cast<std::uint64_t>(gap);
        } else if (gap != 0) {
            // Too long to stand in for, or backwards: start over here, faded in.
            ++discontinuities_;
            arrivals_.restartClock();
            pushConcealer_.conceal(nullptr, 0);
        }
    }
    lostDatagrams_ += missing;
    // The cap bounds the work after a huge jump: 100 steps lift the figure from 0 to about 9.5%.
    // The datagram that did arrive then pulls it down by one step.
    for (std::uint32_t i = 0; i < std::min(missing, kLossStepsPerGap); ++i) {
        recentLoss_ += kLossWeight * (1.0 - recentLoss_);
    }
    recentLoss_ -= kLossWeight * recentLoss_;

    arrivals_.add(position, stamp.arrivalUs);
    const TransferResult t = writeAdmitted(samples, count);
    datagramFrames_ = count;
    kept.moved = t.moved;
    kept.shortfall += t.shortfall;

    haveStream_ = true;
    lastSequence_ = stamp.sequence;
    // Advances by the count offered, not by what the buffer took, so samples refused by a full
    // buffer are not taken for a network gap next time.
    expectedTimestamp_ = (stamp.timestamp + static_cast<std::uint32_t>(count)) & kTimestampMask;
    positionFrames_ = position + count;

    publishTarget();
    stats_.publishArrivals(datagramsReceived_, lostDatagrams_, recentLoss_ * 100.0,
                           arrivals_.p95Ms(), concealedFrames_ / kFramesPerMs, discontinuities_);
    return kept;
}

// ---- Render side -------------------------------------------------------------------

double ReceivePipeline::bufferedFrames() const {
    // Counts audio in all three places it can wait; leaving one out would make the fill appear to
    // drop whenever samples merely moved on.
    return static_cast<double>(jitterBuffer_->fillFrames() + stagingFill_) + converterHeld_;
}

void ReceivePipeline::trimQuiet(double fill) {
    const double target = targetFrames_.load(std::memory_order_relaxed);
    // The newest staged sample is the one the cut would follow, so if it is loud, nothing is
    // dropped in this pull.
    const std::int16_t last = stagingFill_ > 0 ? staging_[stagingFill_ - 1] : std::int16_t{0};
    if (std::abs(int{last}) > kQuietLevel) {
        return;
    }
    for (int i = 0; i < kTrimChunksPerPull; ++i) {
        // Requires the excess plus a whole chunk, so that dropping the chunk still leaves the fill
        // at least kTrimExcessFrames above target.
        if (fill - target < kTrimExcessFrames + kTrimChunkFrames) {
            return;
        }
        const std::uint64_t dropped = jitterBuffer_->discardQuiet(kTrimChunkFrames, kQuietLevel);
        if (dropped == 0) {
            return;
        }
        trimmedFrames_ += dropped;
        fill -= static_cast<double>(dropped);
    }
}

// Tops staging up to need, which must exceed the current fill. Whatever the buffer cannot supply
// is concealed, so staging always reaches need.
void ReceivePipeline::stage(std::uint64_t need, PullResult& result) {
    std::int16_t* at = staging_.data() + stagingFill_;
    const std::uint64_t missing = need - stagingFill_;
    if (playing_) {
        const TransferResult t = jitterBuffer_->read(at, missing);
        pullConcealer_.admit(at, t.moved);
        if (t.moved > 0) {
            streamSeen_ = true;
            dryFrames_ = 0;
        }
        if (t.shortfall > 0) {
            // Dry: stand in like for a loss and wait for the target fill again.
            pullConcealer_.conceal(at + t.moved, t.shortfall);
            playing_ = false;
            dryFrames_ = t.shortfall;
            underrunFrames_ += t.shortfall;
            result.underrunFrames = t.shortfall;
        }
    } else {
        pullConcealer_.conceal(at, missing);
        // Silence before the first real samples is not an underrun, as there was no stream yet to
        // run dry.
        if (streamSeen_ && dryFrames_ < kDryCountLimitFrames) {
            dryFrames_ += missing;
            underrunFrames_ += missing;
            result.underrunFrames = missing;
        }
    }
    stagingFill_ = need;
}

PullResult ReceivePipeline::pull(std::int16_t* buffer, std::uint64_t count) {
    PullResult result{0, 0, 1.0, PipelineStatus::Ok};
    if (!configured_) {
        // Here, as on the other error paths, the buffer is filled with silence while result.frames
        // stays 0.
        std::fill_n(buffer, count, std::int16_t{0});
        result.status = PipelineStatus::NotConfigured;
        return result;
    }
    if (count > config_.blockLimit) {
        std::fill_n(buffer, count, std::int16_t{0});
        result.status = PipelineStatus::TooLarge;
        return result;
    }
    if (count == 0) {
        result.ratio = controller_.ratio();
        return result;
    }
    periodFrames_.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);

    const double target = targetFrames_.load(std::memory_order_relaxed);
    double fill = bufferedFrames();
    if (!playing_) {
        // Capped one period below capacity; a target above what the buffer can hold would
        // otherwise never be reached and playback would never start.
        const double ready = std::min(
            target, static_cast<double>(jitterBuffer_->capacity()) - static_cast<double>(count));
        if (fill >= ready) {
            playing_ = true;
            controller_.restart(fill);
        }
    }
    double ratio = controller_.ratio();
    if (playing_) {
        trimQuiet(fill);
        // Read again because trimming may have shortened the buffer, and the controller should
        // steer by what is left.
        fill = bufferedFrames();
        const double base = baseRatio_.load(std::memory_order_relaxed);
        // Moves towards the pump's estimate in bounded steps, so a new estimate does not cause an
        // audible jump in pitch.
        renderBase_ += std::clamp(base - renderBase_, -kBaseStepPerPull, kBaseStepPerPull);
        ratio = controller_.update(fill, target, renderBase_);
    }
    result.ratio = ratio;

    // For 480 output frames at a ratio of 0.999 this is 480.48, rounded up to 481, plus the slack.
    const double wanted = std::ceil(static_cast<double>(count) / ratio);
    const std::uint64_t need = std::min(static_cast<std::uint64_t>(wanted) + kStagingSlackFrames,
                                        static_cast<std::uint64_t>(staging_.size()));
    if (need > stagingFill_) {
        stage(need, result);
    }

    const ResampleResult r =
        resampler_.process(staging_.data(), stagingFill_, buffer, count, ratio);
    if (r.status != ResamplerStatus::Done) {
        std::fill_n(buffer, count, std::int16_t{0});
        result.status = PipelineStatus::ResamplerFailed;
        return result;
    }

    // The converter takes in more than it gives for a while, then less: what it holds
    // is buffered audio too, or the reading would saw by a few hundred frames.
    converterHeld_ = std::max(0.0, converterHeld_ + static_cast<double>(r.used) -
                                       static_cast<double>(r.generated) / ratio);
    const std::uint64_t consumed = std::min(stagingFill_, r.used);
    // Moves the unused tail to the front. The ranges may overlap, which std::copy allows here
    // because the destination starts before the source.
    std::copy(staging_.begin() + static_cast<std::ptrdiff_t>(consumed),
              staging_.begin() + static_cast<std::ptrdiff_t>(stagingFill_), staging_.begin());
    stagingFill_ -= consumed;
    if (r.generated < count) {
        std::fill(buffer + r.generated, buffer + count, std::int16_t{0});
    }

    // Inverts the ratio, so 0.9999 reads as about +100 ppm; each pull moves the figure 1% of the
    // way.
    driftPpm_ += kDriftSmoothing * ((1.0 / ratio - 1.0) * 1e6 - driftPpm_);
    const double fillMs = controller_.smoothedFill() / kFramesPerMs;
    stats_.publishPlayout(fillMs, driftPpm_, underrunFrames_ / kFramesPerMs,
                          trimmedFrames_ / kFramesPerMs, fillMs + count / kFramesPerMs);
    result.frames = count;
    result.status = PipelineStatus::Ok;
    return result;
}

}  // namespace vellantro::audio
