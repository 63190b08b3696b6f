// Look-ahead limiter (audio thread).
#include "dsp/look_ahead_limiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vellantro::dsp {

LookAheadLimiter::LookAheadLimiter(PeakSearch search) : search_(search) {}

void LookAheadLimiter::reset() {
    ring_.fill(0.0);
    writeIndex_ = 0;
    gain_ = 1.0;
    queueHead_ = 0;
    queueTail_ = 0;
    samplesSeen_ = 0;
    suffixPeak_.fill(0.0);
    passPeak_ = 0.0;
}

double LookAheadLimiter::scanPeak() const {
    double peak = 0.0;
    for (double v : ring_) {
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

double LookAheadLimiter::queuePeak(double magnitude) {
    constexpr std::uint64_t kMask = kQueueCapacity - 1;
    // An older entry no larger than the newcomer can never be the maximum again.
    while (queueTail_ != queueHead_ && queueMagnitude_[(queueTail_ - 1) & kMask] <= magnitude) {
        --queueTail_;
    }
    queueMagnitude_[queueTail_ & kMask] = magnitude;
    queueSample_[queueTail_ & kMask] = samplesSeen_;
    ++queueTail_;
    // Entries older than the ring have been overwritten there. The ring's zeros from
    // reset need no entries: a magnitude is never below 0.
    while (queueSample_[queueHead_ & kMask] + kRingLength <= samplesSeen_) {
        ++queueHead_;
    }
    ++samplesSeen_;
    return queueMagnitude_[queueHead_ & kMask];
}

double LookAheadLimiter::blockPeak(double magnitude) {
    if (writeIndex_ == 0) {
        // A new pass begins: entries 1..240 still hold the previous pass.
        double peak = 0.0;
        for (std::size_t k = kRingLength - 1; k >= 1; --k) {
            peak = std::max(peak, std::fabs(ring_[k]));
            suffixPeak_[k] = peak;
        }
        passPeak_ = magnitude;
    } else {
        passPeak_ = std::max(passPeak_, magnitude);
    }
    // The ring holds this pass up to the write index and the previous one after it.
    return std::max(passPeak_, suffixPeak_[writeIndex_ + 1]);
}

float LookAheadLimiter::process(double y) {
    assert(std::isfinite(y) && "the limiter takes sanitized samples");
    ring_[writeIndex_] = y;
    double peak;
    switch (search_) {
        case PeakSearch::Scan:
            peak = scanPeak();
            break;
        case PeakSearch::MonotonicQueue:
            peak = queuePeak(std::fabs(y));
            break;
        default:
            peak = blockPeak(std::fabs(y));
            break;
    }
    const double required = peak > 1.0 ? 1.0 / peak : 1.0;
    if (gain_ > required) {
        gain_ = required;
    } else {
        gain_ = std::min(gain_ + kRecoveryPerSample, required);
    }
    writeIndex_ = writeIndex_ + 1 == kRingLength ? 0 : writeIndex_ + 1;
    const double leaving = ring_[writeIndex_] * gain_;
    return static_cast<float>(std::clamp(leaving, -1.0, 1.0));
}

}  // namespace vellantro::dsp

namespace vellantro::dsp {

void LookAheadLimiter::process(std::span<const double> in, std::span<float> out) {
    assert(in.size() == out.size() && "the limiter writes one sample per sample it takes");
    for (std::size_t i = 0; i < in.size(); ++i) {
        out[i] = process(in[i]);
    }
}

}  // namespace vellantro::dsp
