// The drift loop of the receive pipeline: turns the jitter buffer's fill into the
// resampling ratio. Render thread only (called once per pull); no allocation.
#pragma once

#include "audio/jitter_buffer.h"

namespace vellantro::audio {

// The controller's constants; the defaults hold 30 ms at 48 kHz.
struct FillControllerConfig {
    double targetFillFrames = 1440.0;   // fill to steer to
    double smoothing = 0.05;            // weight of a new reading in the moving average
    double proportionalGain = 0.00001;  // ratio change per frame of error
    double integralGain = 0.00000001;   // integrator change per frame of error per update
    double engageThreshold = 192.0;     // |error| above which correction starts (frames)
    double releaseThreshold = 48.0;     // |error| below which correction stops (frames)
    double maxDeviation = 0.02;         // bound of the correction and of the integrator
    double maxStep = 0.0001;            // largest ratio change per update
    double lowFillFrames = 720.0;       // raw fill below which draining never speeds up
};

// A PI controller with hysteresis on a smoothed fill reading.
//
// The trade-off: a slow loop (tiny gains, at most 0.0001 ratio change per 10 ms period)
// keeps the pitch change inaudible and ignores network jitter, at the price of taking
// seconds to absorb a large clock offset; the hysteresis (engage at 4 ms of error,
// release at 1 ms) stops it from hunting around the target. The ratio is output frames
// per input frame: below 1.0 drains the buffer, above 1.0 fills it.
class FillController {
  public:
    FillController() = default;
    explicit FillController(const FillControllerConfig& config) : config_(config) {}

    // Feeds one reading (fill including staged frames, counter growth) and returns the
    // new ratio, always within [1 - maxDeviation, 1 + maxDeviation] and at most maxStep
    // away from the previous one.
    double update(const FillSnapshot& snapshot);

    // Back to the start state; the constants are kept.
    void resetState();

    double ratio() const { return ratio_; }
    double smoothedFill() const { return smoothedFill_; }
    double integrator() const { return integrator_; }
    bool correcting() const { return correcting_; }
    const FillControllerConfig& config() const { return config_; }

  private:
    FillControllerConfig config_;
    double ratio_ = 1.0;
    double smoothedFill_ = 0.0;
    double integrator_ = 0.0;
    bool initialised_ = false;
    bool correcting_ = false;
};

}  // namespace vellantro::audio
