// Look-ahead limiter (audio thread).
#include "dsp/look_ahead_limiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vellantro::dsp {

namespace {
constexpr double kSmoothingScale = 1.0 / static_cast<double>(LookAheadLimiter::kSmoothingSamples);
}  // namespace

LookAheadLimiter::LookAheadLimiter(PeakSearch search) : search_(search) {
    reset();
}

void LookAheadLimiter::reset() {
    ring_.fill(0.0);
    writeIndex_ = 0;
    gain_ = 1.0;
    required_ = 1.0;
    requiredHistory_.fill(1.0);
    requiredSum_ = static_cast<double>(kSmoothingSamples);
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

// At the start of a pass entry 0 has just been overwritten; entries 1..240 still hold
// the previous pass.
void LookAheadLimiter::computeSuffixPeaks() {
    double peak = 0.0;
    for (std::size_t k = kRingLength - 1; k >= 1; --k) {
        peak = std::max(peak, std::fabs(ring_[k]));
        suffixPeak_[k] = peak;
    }
}

// The sum of the latest 240 required gains, afresh from the history: the running sum is
// rebuilt this way once per pass of the ring so that rounding cannot build up (within a
// pass it stays within about 1e-14 of the exact sum).
double LookAheadLimiter::requiredSumWithout(std::size_t oldest) const {
    double sum = 0.0;
    for (const double g : requiredHistory_) {
        sum += g;
    }
    return sum - requiredHistory_[oldest];
}

float LookAheadLimiter::process(double y) {
    float out = 0.0f;
    process(std::span<const double>(&y, 1), std::span<float>(&out, 1));
    return out;
}

void LookAheadLimiter::process(std::span<const double> in, std::span<float> out) {
    assert(in.size() == out.size() && "the limiter writes one sample per sample it takes");
    // Locals, so that the stores into the ring cannot force them back to memory.
    std::size_t index = writeIndex_;
    double required = required_;
    double requiredSum = requiredSum_;
    double gain = gain_;
    double passPeak = passPeak_;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double y = in[i];
        assert(std::isfinite(y) && "the limiter takes sanitized samples");
        ring_[index] = y;
        double peak;
        if (search_ == PeakSearch::Scan) {
            peak = scanPeak();
        } else {
            if (index == 0) {
                computeSuffixPeaks();
                passPeak = std::fabs(y);
            } else {
                passPeak = std::max(passPeak, std::fabs(y));
            }
            peak = std::max(passPeak, suffixPeak_[index + 1]);
        }
        const double limit = peak > 1.0 ? 1.0 / peak : 1.0;
        required = required > limit ? limit : std::min(required + kRecoveryPerSample, limit);
        // The gain applied is the mean of the latest 240 required gains; the one from 240
        // samples back shares the slot after this one.
        const std::size_t next = index + 1 == kRingLength ? 0 : index + 1;
        requiredHistory_[index] = required;
        requiredSum = index == 0 ? requiredSumWithout(next)
                                 : requiredSum + (required - requiredHistory_[next]);
        gain = std::clamp(requiredSum * kSmoothingScale, 0.0, 1.0);
        index = next;
        const double leaving = ring_[index];
        // The mean is at most what the leaving sample needs; only rounding can put it a
        // hair above, and then the sample gets exactly its own gain.
        if (std::fabs(leaving) * gain > 1.0) {
            gain = 1.0 / std::fabs(leaving);
        }
        out[i] = static_cast<float>(std::clamp(leaving * gain, -1.0, 1.0));
    }
    writeIndex_ = index;
    required_ = required;
    requiredSum_ = requiredSum;
    gain_ = gain;
    passPeak_ = passPeak;
}

}  // namespace vellantro::dsp
