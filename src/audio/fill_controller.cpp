// FillController::update, run by the render thread once per pull.
#include "audio/fill_controller.h"

#include <algorithm>
#include <cmath>

namespace vellantro::audio {

double FillController::update(const FillSnapshot& snapshot) {
    const FillControllerConfig& c = config_;
    const double fill = static_cast<double>(snapshot.fillFrames);

    if (!initialised_) {
        smoothedFill_ = fill;
        initialised_ = true;
    } else {
        smoothedFill_ += (fill - smoothedFill_) * c.smoothing;
    }
    // Silence inserted on underrun was counted as fill; discarded overflow was not.
    smoothedFill_ = smoothedFill_ - static_cast<double>(snapshot.underrunFrames) +
                    static_cast<double>(snapshot.overflowFrames);

    const double error = smoothedFill_ - c.targetFillFrames;
    const double magnitude = std::fabs(error);
    if (correcting_ && magnitude < c.releaseThreshold) {
        correcting_ = false;
    } else if (!correcting_ && magnitude > c.engageThreshold) {
        correcting_ = true;
    }

    double correction = integrator_;
    if (correcting_) {
        const double p = -c.proportionalGain * error;
        const double candidate =
            std::clamp(integrator_ - c.integralGain * error, -c.maxDeviation, c.maxDeviation);
        const double trial = candidate + p;
        const double bounded = std::clamp(trial, -c.maxDeviation, c.maxDeviation);
        // Anti-windup: hold the integrator while the output is saturated on the side the
        // error would push it further.
        const bool clipped = bounded != trial;
        const bool windingUp = (bounded > 0.0 && error < 0.0) || (bounded < 0.0 && error > 0.0);
        if (!(clipped && windingUp)) {
            integrator_ = candidate;
        }
        correction = std::clamp(integrator_ + p, -c.maxDeviation, c.maxDeviation);
    }

    double target = 1.0 + correction;
    if (fill < c.lowFillFrames && target < 1.0) {
        // A nearly empty buffer is never drained faster.
        target = std::min(std::max(ratio_, target) + c.maxStep, 1.0);
    }
    target = std::clamp(target, 1.0 - c.maxDeviation, 1.0 + c.maxDeviation);

    const double step = target - ratio_;
    if (std::fabs(step) <= c.maxStep) {
        ratio_ = target;  // exact, so the ratio lands on its bounds and on 1.0
    } else {
        ratio_ += step > 0.0 ? c.maxStep : -c.maxStep;
    }
    return ratio_;
}

void FillController::resetState() {
    ratio_ = 1.0;
    smoothedFill_ = 0.0;
    integrator_ = 0.0;
    initialised_ = false;
    correcting_ = false;
}

}  // namespace vellantro::audio
