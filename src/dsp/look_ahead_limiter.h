// Output limiter of the voice chain: 5 ms of look-ahead so that the gain is already down
// when a peak leaves, and a slow linear recovery. Audio thread only; nothing allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellantro::dsp {

// How the limiter finds the largest magnitude in its ring. Both give the same value for
// every input (a maximum is a selection, not a sum, so there is no rounding to differ).
// Scan reads all 241 entries per sample. BlockMaxima splits the sample stream into
// passes over the ring: the ring then holds the current pass up to the write index and
// the previous pass after it, so the peak is the larger of a running maximum of this
// pass and a suffix maximum of the previous one, computed once per pass.
enum class PeakSearch : std::uint8_t { Scan, BlockMaxima };

// Each sample enters a ring of 241 entries and leaves 240 samples (5 ms) later. The
// required gain is chosen from the largest magnitude in the whole ring, so every sample
// has been seen by it for its entire stay; it drops at once and recovers by 1/2400 per
// sample (from half to unity in 25 ms), slow enough not to pump on speech. The gain
// applied is the mean of the last 240 required gains: a drop ramps in linearly over the
// look-ahead instead of stepping (an instant drop puts a click before every transient
// that hits the ceiling), and since every required gain of a sample's stay is at most
// what that sample needs, so is their mean: the output still never exceeds 1.0. The
// trade is 5 ms of added delay.
class LookAheadLimiter {
  public:
    static constexpr std::size_t kRingLength = 241;
    static constexpr std::size_t kLookAheadSamples = kRingLength - 1;
    static constexpr double kRecoveryPerSample = 1.0 / 2400.0;
    static constexpr std::size_t kSmoothingSamples = kLookAheadSamples;

    explicit LookAheadLimiter(PeakSearch search = PeakSearch::BlockMaxima);

    // Ring of zeros, write index 0, gain 1.
    void reset();

    // Takes one finite sample and returns the sample that entered 240 calls earlier,
    // scaled by the gain and clamped to [-1, 1].
    float process(double y);

    // The same for a block: out[i] = process(in[i]). Spans of equal length.
    void process(std::span<const double> in, std::span<float> out);

    // The gain applied to the sample that left last, and the required gain behind it.
    double gain() const { return gain_; }
    double requiredGain() const { return required_; }

  private:
    double scanPeak() const;
    void computeSuffixPeaks();

    double requiredSumWithout(std::size_t oldest) const;

    PeakSearch search_;
    std::array<double, kRingLength> ring_{};
    std::size_t writeIndex_ = 0;
    double gain_ = 1.0;
    double required_ = 1.0;

    // The required gains of the last 241 samples, indexed like the ring, and the sum of
    // the latest 240 of them.
    std::array<double, kRingLength> requiredHistory_{};
    double requiredSum_ = 0.0;

    // suffixPeak_[k]: largest magnitude of ring entries k..240 of the previous pass
    // (entry 241 stays 0); passPeak_: largest magnitude written in this pass.
    std::array<double, kRingLength + 1> suffixPeak_{};
    double passPeak_ = 0.0;
};

}  // namespace vellantro::dsp
