// FillController::update, run by the render thread once per pull.
#include "audio/fill_controller.h"

#include <algorithm>
#include <cmath>

namespace vellantro::audio {

double FillController::update(double fill, double targetFrames, double baseRatio) {
    const FillControllerConfig& c = config_;
    if (!initialised_) {
        smoothedFill_ = fill;
        initialised_ = true;
    } else {
        smoothedFill_ += (fill - smoothedFill_) * c.smoothing;
    }

    const double error = smoothedFill_ - targetFrames;
    const double magnitude = std::fabs(error);
    // Just after playback starts the fill still carries the datagram that completed it.
    const double threshold = error < 0.0 ? c.engageThreshold : c.engageAboveThreshold;
    const double engage = calmUpdates_ > 0 ? kCalmEngageFactor * threshold : threshold;
    if (calmUpdates_ > 0) {
        --calmUpdates_;
    }
    if (correcting_ && magnitude < c.releaseThreshold) {
        correcting_ = false;
    } else if (!correcting_ && magnitude > engage) {
        correcting_ = true;
    }

    // The trim's range: what keeps base + trim within the bound.
    const double low = 1.0 - c.maxDeviation - baseRatio;
    const double high = 1.0 + c.maxDeviation - baseRatio;
    double correction = std::clamp(integrator_, low, high);
    if (correcting_) {
        const double p = -c.proportionalGain * error;
        const double candidate = std::clamp(integrator_ - c.integralGain * error, low, high);
        const double trial = candidate + p;
        const double bounded = std::clamp(trial, low, high);
        // Anti-windup: hold the integrator while the output is saturated on the side the
        // error would push it further.
        const bool clipped = bounded != trial;
        const bool windingUp = (bounded > 0.0 && error < 0.0) || (bounded < 0.0 && error > 0.0);
        if (!(clipped && windingUp)) {
            integrator_ = candidate;
        }
        correction = std::clamp(integrator_ + p, low, high);
    }
    if (fill < c.lowFillFrames) {
        correction = std::max(correction, 0.0);  // a nearly empty buffer is never drained faster
    }

    // The trim moves in small steps; the base follows the clock measurement as given.
    const double step = std::clamp(correction - trim_, -c.maxStep, c.maxStep);
    trim_ = std::fabs(correction - trim_) <= c.maxStep ? correction : trim_ + step;
    ratio_ = std::clamp(baseRatio + trim_, 1.0 - c.maxDeviation, 1.0 + c.maxDeviation);
    return ratio_;
}

void FillController::restart(double fillFrames) {
    smoothedFill_ = fillFrames;
    initialised_ = true;
    correcting_ = false;
    calmUpdates_ = kCalmUpdates;
}

void FillController::resetState() {
    ratio_ = 1.0;
    trim_ = 0.0;
    smoothedFill_ = 0.0;
    integrator_ = 0.0;
    initialised_ = false;
    correcting_ = false;
    calmUpdates_ = 0;
}

}  // namespace vellantro::audio
