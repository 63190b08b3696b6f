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

float LookAheadLimiter::process(double y) {
    float out = 0.0f;
    process(std::span<const double>(&y, 1), std::span<float>(&out, 1));
    return out;
}

void LookAheadLimiter::process(std::span<const double> in, std::span<float> out) {
    assert(in.size() == out.size() && "the limiter writes one sample per sample it takes");
    // Locals, so that the stores into the ring cannot force them back to memory.
    std::size_t index = writeIndex_;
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
        const double required = peak > 1.0 ? 1.0 / peak : 1.0;
        gain = gain > required ? required : std::min(gain + kRecoveryPerSample, required);
        index = index + 1 == kRingLength ? 0 : index + 1;
        out[i] = static_cast<float>(std::clamp(ring_[index] * gain, -1.0, 1.0));
    }
    writeIndex_ = index;
    gain_ = gain;
    passPeak_ = passPeak;
}

}  // namespace vellantro::dsp
