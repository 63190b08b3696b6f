// Scalar helpers shared by the voice-path stages: keeping samples and parameters
// finite and bounded, and the equal-power crossfade. Pure functions; any thread.
#pragma once

#include <cmath>

namespace vellantro::dsp {

struct ParamRamp;

inline constexpr double kPi = 3.14159265358979323846;

// Non-finite values become 0, the rest is bounded to +-1e12, and magnitudes below
// 1e-30 are flushed to 0 so that feedback paths never carry denormals.
inline double sanitize(double v) {
    if (!std::isfinite(v)) {
        return 0.0;
    }
    if (v > 1e12) {
        v = 1e12;
    } else if (v < -1e12) {
        v = -1e12;
    }
    if (std::fabs(v) < 1e-30) {
        return 0.0;
    }
    return v;
}

// Bounds v to [lo, hi]; a non-finite v becomes `fallback` instead.
inline double clampWithFallback(double v, double lo, double hi, double fallback) {
    if (!std::isfinite(v)) {
        return fallback;
    }
    if (v < lo) {
        return lo;
    }
    if (v > hi) {
        return hi;
    }
    return v;
}

// Advances `ramp` one sample and crossfades from dry (ramp at 0) to wet (ramp at 1)
// with equal power in between; the result is always sanitized. Audio thread, no allocation.
double equalPowerMix(ParamRamp& ramp, double dry, double wet);

}  // namespace vellantro::dsp
