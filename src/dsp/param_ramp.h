// Linear parameter ramp: smooths a value the audio thread receives at block starts
// over a number of samples. Plain value type; used on the audio thread only.
#pragma once

#include <cstdint>

#include "dsp/sample_math.h"

namespace vellantro::dsp {

// The number of samples every ramp in the voice path takes (20 ms at 48 kHz).
inline constexpr std::uint64_t kRampSamples = 960;

struct ParamRamp {
    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    std::uint64_t remaining = 0;

    // Jumps to v at once; no ramp is left running.
    void setImmediately(double v) {
        current = v;
        target = v;
        step = 0.0;
        remaining = 0;
    }

    // Starts a ramp from the current value toward sanitize(v) over `samples` samples
    // (at least one). Asking for the target already set leaves a running ramp alone.
    void setToward(double v, std::uint64_t samples) {
        v = sanitize(v);
        if (v == target) {
            return;
        }
        target = v;
        remaining = samples == 0 ? 1 : samples;
        step = (v - current) / static_cast<double>(remaining);
    }

    // Moves one sample on; call once per sample before reading `current`.
    // The last step lands on `target` exactly, free of rounding drift.
    double advance() {
        if (remaining > 0) {
            current += step;
            remaining -= 1;
            if (remaining == 0) {
                current = target;
            }
        }
        return current;
    }
};

}  // namespace vellantro::dsp
