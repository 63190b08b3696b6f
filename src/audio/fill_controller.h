// The drift loop of the receive pipeline: turns the jitter buffer's fill, the target and
// the measured clock rate into the resampling ratio. Render thread only (called once per
// pull); no allocation.
#pragma once

namespace vellantro::audio {

// The controller's constants; the defaults suit 48 kHz and 10 ms periods.
struct FillControllerConfig {
    double smoothing = 0.02;              // weight of a new reading in the moving average
    double proportionalGain = 0.000004;   // ratio change per frame of error
    double integralGain = 0.000000005;    // integrator change per frame of error per update
    double engageThreshold = 192.0;       // error below the target that starts correction
    double engageAboveThreshold = 288.0;  // error above the target that starts correction
    double releaseThreshold = 48.0;       // |error| below which correction stops (frames)
    double maxDeviation = 0.026;          // bound of the ratio around 1 and of the integrator
    double maxStep = 0.0002;              // largest ratio change per update
    double lowFillFrames = 720.0;         // raw fill below which draining never speeds up
};

// A PI trim with hysteresis on a smoothed fill reading, on top of a base ratio measured
// from the phone's clock (1.0 when none is known).
//
// The trade-off: a buffer below its target risks a hole, one above it only costs delay,
// so correction starts at 4 ms below but only at 6 ms above (the fill read at a pull
// sits up to one datagram above the target when send and render phases meet badly).
// The base ratio follows the phone's clock at once, so the trim can be
// slow and gentle (it ignores jitter and the one-datagram saw of the fill reading as
// send and render phases beat) and the pitch never wobbles audibly; without a base the
// trim alone absorbs the whole offset, taking seconds. The bound of 2.6 % covers a
// phone 2.5 % fast or slow; the trim moves at most 0.02 % per period. The ratio is
// output frames per input frame: below 1.0 drains the buffer, above 1.0 fills it.
class FillController {
  public:
    // For the first updates after restart the loop engages only at three times the
    // usual error: a start on a clean link stays at the base ratio.
    static constexpr int kCalmUpdates = 500;
    static constexpr double kCalmEngageFactor = 3.0;

    FillController() = default;
    explicit FillController(const FillControllerConfig& config) : config_(config) {}

    // One reading: the fill (jitter buffer plus staged frames), the fill to steer to and
    // the base ratio. Returns base + trim within [1 - maxDeviation, 1 + maxDeviation];
    // the trim moves at most maxStep per update (the caller moves the base gently).
    double update(double fillFrames, double targetFrames, double baseRatio = 1.0);

    // Playback starts (again) on a buffer filled to `fillFrames`: the average restarts
    // there; the ratio and the integrator (what was learnt about the clocks) are kept.
    void restart(double fillFrames);

    // Back to the start state; the constants are kept.
    void resetState();

    double ratio() const { return ratio_; }
    double trim() const { return trim_; }
    double smoothedFill() const { return smoothedFill_; }
    double integrator() const { return integrator_; }
    bool correcting() const { return correcting_; }
    const FillControllerConfig& config() const { return config_; }

  private:
    FillControllerConfig config_;
    double ratio_ = 1.0;
    double trim_ = 0.0;  // the part of the ratio the loop adds to the base
    double smoothedFill_ = 0.0;
    double integrator_ = 0.0;
    bool initialised_ = false;
    bool correcting_ = false;
    int calmUpdates_ = 0;
};

}  // namespace vellantro::audio
