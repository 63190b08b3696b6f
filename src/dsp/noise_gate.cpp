// Noise gate settings and per-sample processing (audio thread).
#include "dsp/noise_gate.h"

#include <algorithm>
#include <cmath>

#include "dsp/sample_math.h"

namespace vellantro::dsp {

namespace {

constexpr double kSamplesPerMs = kSampleRateHz / 1000.0;
// Summing 1/N N times in floating point can stop a hair short of 1 (or above 0), which
// would stretch a full swing by one sample; an envelope this close to an end is at it.
constexpr double kEnvelopeEndTolerance = 1e-9;

// Milliseconds to a whole number of samples, halves away from zero.
std::uint64_t msToSamples(double ms) {
    return static_cast<std::uint64_t>(std::round(ms * kSamplesPerMs));
}

}  // namespace

NoiseGate::NoiseGate() {
    configure(VoiceParams{});
}

void NoiseGate::configure(const VoiceParams& params) {
    const double thresholdDb = limitParam(params.gateThresholdDb, kGateThresholdDbLimits);
    const double hysteresisDb = limitParam(params.gateHysteresisDb, kGateHysteresisDbLimits);
    openThreshold_ = std::pow(10.0, thresholdDb / 20.0);
    closeThreshold_ = std::pow(10.0, (thresholdDb - hysteresisDb) / 20.0);
    // Attack and release are at least 1 ms, so both counts are at least 48.
    attackStep_ = 1.0 / static_cast<double>(
                            msToSamples(limitParam(params.gateAttackMs, kGateAttackMsLimits)));
    releaseStep_ = 1.0 / static_cast<double>(
                             msToSamples(limitParam(params.gateReleaseMs, kGateReleaseMsLimits)));
    holdSamples_ = msToSamples(limitParam(params.gateHoldMs, kGateHoldMsLimits));
    holdCounter_ = std::min(holdCounter_, holdSamples_);
}

void NoiseGate::reset() {
    envelope_ = 0.0;
    open_ = false;
    holdCounter_ = 0;
}

inline double NoiseGate::step(double x, double& envelope, bool& open,
                              std::uint64_t& holdCounter) const {
    const double magnitude = std::fabs(x);
    bool rise = false;
    if (magnitude >= openThreshold_) {
        open = true;
        holdCounter = holdSamples_;
        rise = true;
    } else if (open) {
        if (magnitude >= closeThreshold_) {
            holdCounter = holdSamples_;
            rise = true;
        } else if (holdCounter > 0) {
            --holdCounter;
            rise = true;
        } else {
            open = false;
        }
    }
    if (rise) {
        envelope = envelope + attackStep_;
        if (envelope > 1.0 - kEnvelopeEndTolerance) {
            envelope = 1.0;
        }
    } else {
        envelope = envelope - releaseStep_;
        if (envelope < kEnvelopeEndTolerance) {
            envelope = 0.0;
        }
    }
    return sanitize(envelope * x);
}

double NoiseGate::process(double x) {
    return step(x, envelope_, open_, holdCounter_);
}

void NoiseGate::processBlock(std::span<double> samples) {
    // Locals, so that the stores into `samples` cannot force the state back to memory.
    double envelope = envelope_;
    bool open = open_;
    std::uint64_t holdCounter = holdCounter_;
    for (double& x : samples) {
        x = step(x, envelope, open, holdCounter);
    }
    envelope_ = envelope;
    open_ = open;
    holdCounter_ = holdCounter;
}

}  // namespace vellantro::dsp
