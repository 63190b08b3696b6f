// Measures how late the phone's datagrams arrive against the phone's own sample clock
// and turns it into the jitter buffer's target fill. Pump thread only (one call per
// datagram); no allocation, lock or system call.
#pragma once

#include <array>
#include <cstdint>

namespace vellantro::audio {

// Each datagram's lateness is its arrival time minus the time its first sample was
// due, measured against a reference that follows the earliest arrivals: it drops at
// once to an earlier one and may rise by at most kMaxClockRate (a phone clock 3 % off)
// so a drifting phone is not mistaken for jitter.
//
// The trade-off the pipeline makes with latenessMs: covering every late datagram adds
// their lateness to the voice's delay, covering too few lets the buffer run dry. The
// lateness reported is the largest of the last 10 s (which covers the 95th percentile
// too): it rises at once after a stall, is held while the stall is in the window and
// then decays by kPeakDecayMsPerS, so a calm link brings it down over tens of seconds.
// A datagram later than kFreezeMs is a freeze (power save, roaming) rather than jitter:
// it and the burst of held datagrams that follows it are left out, so a freeze does not
// raise the target for a minute.
class ArrivalJitter {
  public:
    static constexpr double kMaxClockRate = 0.03;
    static constexpr int kWindowSeconds = 10;
    static constexpr int kHistogramBins = 256;  // 1 ms each; later ones count in the last
    static constexpr double kPercentile = 0.95;
    static constexpr double kPeakDecayMsPerS = 2.0;
    static constexpr double kCeilingMs = 150.0;  // lateness counted at most
    static constexpr double kFreezeMs = 300.0;
    static constexpr double kDriftWindowS = 5.0;  // time constant of the regression
    static constexpr std::uint32_t kDriftMinDatagrams = 20;
    // Arrivals later than the earliest ones by more than this are left out of the drift
    // regression: a stall and its burst would tilt it.
    static constexpr double kDriftLatenessLimitUs = 2000.0;
    // A datagram arriving sooner after the previous one than this fraction of the
    // previous one's duration is part of a burst: it tells nothing about the phone's
    // clock and is left out of the regression.
    static constexpr double kBurstFraction = 0.25;

    // One datagram whose first sample sits at `positionFrames` of a continuous stream
    // (frames since the stream began, 48 kHz) arrived at `arrivalUs` (any steady clock).
    void add(std::uint64_t positionFrames, std::int64_t arrivalUs);

    // The stream's positions start over (a discontinuity): the reference is rebuilt, the
    // measurements of the last 10 s are kept.
    void restartClock() { haveReference_ = false; }

    // Forgets everything (a new session).
    void reset();

    double p95Ms() const;
    // The phone's clock rate against the arrival clock, minus one (+0.02: the phone runs
    // 2 % fast), from a regression over the earliest arrivals of the last few seconds;
    // valid() is false until kDriftMinDatagrams arrived since the clock (re)started.
    struct Drift {
        bool valid = false;
        double rate = 0.0;
    };
    Drift drift() const;
    double peakMs() const { return peakMs_; }
    // What the buffer must cover: max(p95, peak), milliseconds.
    double latenessMs() const;
    // Lateness of the last datagram, milliseconds (0 for the earliest ones).
    double lastLatenessMs() const { return lastLatenessMs_; }
    std::uint64_t freezes() const { return freezes_; }

  private:
    void rotateTo(std::int64_t second);
    void shiftRegression(double elapsedS);
    void count(double latenessMs, std::int64_t arrivalUs);
    double windowMaxMs() const;

    bool haveArrival_ = false;
    std::int64_t lastArrivalUs_ = 0;
    std::uint64_t lastPositionFrames_ = 0;
    bool haveReference_ = false;
    double referenceUs_ = 0.0;  // arrival minus due time of the earliest recent datagram
    bool skippingFreeze_ = false;
    double peakMs_ = 0.0;
    double lastLatenessMs_ = 0.0;
    std::uint64_t freezes_ = 0;

    // Exponentially weighted sums for the regression of the clipped arrival offset (y,
    // seconds from yOrigin_) on arrival time (x, seconds, origin at the last arrival).
    double s1_ = 0.0, sx_ = 0.0, sy_ = 0.0, sxx_ = 0.0, sxy_ = 0.0;
    double yOriginUs_ = 0.0;
    std::uint32_t driftSamples_ = 0;

    std::array<std::array<std::uint16_t, kHistogramBins>, kWindowSeconds> seconds_{};
    std::array<double, kWindowSeconds> secondMaxMs_{};    // largest lateness per second
    std::array<std::uint32_t, kHistogramBins> window_{};  // sum over seconds_
    std::uint32_t windowCount_ = 0;
    std::int64_t currentSecond_ = 0;
    bool haveSecond_ = false;
};

}  // namespace vellantro::audio
