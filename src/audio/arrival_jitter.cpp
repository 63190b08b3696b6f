// ArrivalJitter: lateness per datagram, its 10 s histogram and the target it implies.
#include "audio/arrival_jitter.h"

#include <algorithm>
#include <cmath>

namespace vellantro::audio {

namespace {

// One frame lasts about 20.83 µs, so a datagram of 480 frames spans 10000 µs.
constexpr double kUsPerFrame = 1e6 / 48000.0;

}  // namespace

// Moves the ring of one-second histograms forward to `second`, taking each expired slot out of the
// running sums so that p95Ms never has to add up ten histograms. The first call, a gap of 10 s or
// more and a clock that steps back all clear the whole window instead.
void ArrivalJitter::rotateTo(std::int64_t second) {
    if (!haveSecond_ || second - currentSecond_ >= kWindowSeconds || second < currentSecond_) {
        for (auto& s : seconds_) {
            s.fill(0);
        }
        secondMaxMs_.fill(0.0);
        window_.fill(0);
        windowCount_ = 0;
        currentSecond_ = second;
        haveSecond_ = true;
        return;
    }
    while (currentSecond_ < second) {
        ++currentSecond_;
        const auto slot = static_cast<std::size_t>(currentSecond_ % kWindowSeconds);
        secondMaxMs_[slot] = 0.0;
        auto& expired = seconds_[slot];
        for (int b = 0; b < kHistogramBins; ++b) {
            window_[b] -= expired[b];
            windowCount_ -= expired[b];
        }
        expired.fill(0);
    }
}

// Moving the origin by e turns every x into x - e, which the sums absorb without the points being
// stored. The order matters: sxx_ and sxy_ need the old sx_, sy_ and s1_, and sx_ needs the old
// s1_. One point at x = 0 with e = 0.01 gives sx_ = -0.01 and sxx_ = 0.0001, both then scaled by
// keep.
void ArrivalJitter::shiftRegression(double elapsedS) {
    // Move the x origin to the new arrival and forget a little.
    const double keep = std::exp(-elapsedS / kDriftWindowS);
    sxx_ = keep * (sxx_ - 2.0 * elapsedS * sx_ + elapsedS * elapsedS * s1_);
    sxy_ = keep * (sxy_ - elapsedS * sy_);
    sx_ = keep * (sx_ - elapsedS * s1_);
    sy_ = keep * sy_;
    s1_ = keep * s1_;
}

void ArrivalJitter::count(double latenessMs, std::int64_t arrivalUs) {
    peakMs_ = std::max(peakMs_, std::min(latenessMs, kCeilingMs));
    // Arrival seconds, floored (arrival times may be negative on some clocks).
    const std::int64_t second =
        arrivalUs >= 0 ? arrivalUs / 1000000 : -((-arrivalUs + 999999) / 1000000);
    rotateTo(second);
    // Truncation puts 12.7 ms in bin 12, which p95Ms reports as 13.
    const int bin = std::clamp(static_cast<int>(latenessMs), 0, kHistogramBins - 1);
    const auto slot =
        static_cast<std::size_t>(((second % kWindowSeconds) + kWindowSeconds) % kWindowSeconds);
    secondMaxMs_[slot] = std::max(secondMaxMs_[slot], std::min(latenessMs, kCeilingMs));
    auto& now = seconds_[slot];
    // A full bin skips all three increments together, so window_ stays the exact sum over seconds_
    // and the later subtraction in rotateTo cannot wrap.
    if (now[bin] < 0xFFFF) {
        ++now[bin];
        ++window_[bin];
        ++windowCount_;
    }
}

void ArrivalJitter::add(std::uint64_t positionFrames, std::int64_t arrivalUs) {
    // Only changes in this offset matter: it stays constant while both clocks agree and the delay
    // is steady, and grows when a datagram is held up.
    const double offsetUs =
        static_cast<double>(arrivalUs) - static_cast<double>(positionFrames) * kUsPerFrame;
    double elapsedUs = 0.0;
    bool burst = false;
    if (haveArrival_) {
        elapsedUs = static_cast<double>(std::max<std::int64_t>(arrivalUs - lastArrivalUs_, 0));
        // With 480 frames since the previous position the limit is 2500 µs. The position test
        // comes first because the unsigned difference would wrap for a repeated or reordered
        // datagram, which therefore never counts as a burst.
        burst = positionFrames > lastPositionFrames_ &&
                elapsedUs < kBurstFraction *
                                static_cast<double>(positionFrames - lastPositionFrames_) *
                                kUsPerFrame;
        // A stall is held for the whole window, then forgotten slowly.
        peakMs_ = std::max(windowMaxMs(), peakMs_ - kPeakDecayMsPerS * elapsedUs / 1e6);
        shiftRegression(elapsedUs / 1e6);
    }
    haveArrival_ = true;
    lastArrivalUs_ = arrivalUs;
    lastPositionFrames_ = positionFrames;

    // Also taken after restartClock: the drift sums start over with the new reference, while the
    // histogram and the peak carry on. This datagram defines the reference, so its own lateness is
    // 0.
    if (!haveReference_) {
        haveReference_ = true;
        referenceUs_ = offsetUs;
        s1_ = sx_ = sy_ = sxx_ = sxy_ = 0.0;
        yOriginUs_ = offsetUs;
        driftSamples_ = 0;
        skippingFreeze_ = false;
    }
    if (skippingFreeze_ && burst) {
        return;  // still the held datagrams of a freeze
    }
    skippingFreeze_ = false;
    // Returning here leaves the reference, the histogram and the regression as they were.
    if (offsetUs - referenceUs_ > kFreezeMs * 1000.0) {
        ++freezes_;
        skippingFreeze_ = true;
        return;
    }
    // With 10 ms between arrivals the reference may rise by 300 µs. Taking the minimum with
    // offsetUs keeps the lateness from going negative.
    referenceUs_ = std::min(offsetUs, referenceUs_ + kMaxClockRate * elapsedUs);
    const double latenessMs = (offsetUs - referenceUs_) / 1000.0;
    lastLatenessMs_ = latenessMs;
    count(latenessMs, arrivalUs);
    if (!burst) {
        s1_ += 1.0;  // the point sits at x = 0
        // A datagram 40 ms late enters as only 2 ms above the reference. The sums containing x
        // gain nothing from a point at x = 0.
        sy_ += (std::min(offsetUs, referenceUs_ + kDriftLatenessLimitUs) - yOriginUs_) / 1e6;
        ++driftSamples_;
    }
}

double ArrivalJitter::p95Ms() const {
    if (windowCount_ == 0) {
        return 0.0;
    }
    // For 50 datagrams this is ceil(47.5), so the scan stops at the bin holding the 48th smallest
    // lateness.
    const auto wanted = static_cast<std::uint32_t>(std::ceil(kPercentile * windowCount_));
    std::uint32_t seen = 0;
    for (int b = 0; b < kHistogramBins; ++b) {
        seen += window_[b];
        if (seen >= wanted) {
            return static_cast<double>(b + 1);  // the bin's upper edge
        }
    }
    return static_cast<double>(kHistogramBins);
}

ArrivalJitter::Drift ArrivalJitter::drift() const {
    // The determinant of the weighted line fit. It is zero while all points share one arrival
    // time, when no slope exists to divide out.
    const double spread = s1_ * sxx_ - sx_ * sx_;
    if (driftSamples_ < kDriftMinDatagrams || spread <= 0.0) {
        return {};
    }
    // The offset falls by the phone's excess rate per second of arrival time.
    return {true, -(s1_ * sxy_ - sx_ * sy_) / spread};
}

double ArrivalJitter::windowMaxMs() const {
    return *std::max_element(secondMaxMs_.begin(), secondMaxMs_.end());
}

double ArrivalJitter::latenessMs() const {
    // On a calm link the percentile can win: lateness of 0.2 ms throughout reads as 1 ms, the
    // upper edge of bin 0.
    return std::max(p95Ms(), peakMs_);
}

// yOriginUs_ needs no clearing, because the next add sets it along with the new reference.
void ArrivalJitter::reset() {
    haveReference_ = false;
    referenceUs_ = 0.0;
    lastArrivalUs_ = 0;
    haveArrival_ = false;
    skippingFreeze_ = false;
    lastPositionFrames_ = 0;
    peakMs_ = 0.0;
    lastLatenessMs_ = 0.0;
    freezes_ = 0;
    s1_ = sx_ = sy_ = sxx_ = sxy_ = 0.0;
    driftSamples_ = 0;
    for (auto& s : seconds_) {
        s.fill(0);
    }
    secondMaxMs_.fill(0.0);
    window_.fill(0);
    windowCount_ = 0;
    currentSecond_ = 0;
    haveSecond_ = false;
}

}  // namespace vellantro::audio
