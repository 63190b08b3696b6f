// Five-band peaking equalizer: the second stage of the voice path, between the gate and
// the pitch shifter. Runs on the audio thread inside VoiceChain::process (load and update
// at block starts) and at VoiceChain::configure. Nothing here allocates.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "dsp/voice_params.h"

namespace vellantro::dsp {

// Second-order section coefficients, normalised so that a0 = 1. The default is unity.
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    bool operator==(const BiquadCoefficients&) const = default;
};

inline constexpr double kMaxAbsA2 = 0.9999999999;  // the poles' radius squared
inline constexpr double kMinStabilityMargin = 1e-10;

// True when all five values are finite and the poles lie safely inside the unit circle
// (away from z = 1 and z = -1 too). Inline: a gliding section runs it every sample.
inline bool isStableBiquad(const BiquadCoefficients& c) {
    const bool finite = std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) &&
                        std::isfinite(c.a1) && std::isfinite(c.a2);
    return finite && std::fabs(c.a2) < kMaxAbsA2 && 1.0 + c.a1 + c.a2 > kMinStabilityMargin &&
           1.0 - c.a1 + c.a2 > kMinStabilityMargin;
}

// Peaking band at 48 kHz after the Audio EQ Cookbook, with the band's fields clamped.
// An absent band, a 0 dB band or a design that fails the stability test is unity.
BiquadCoefficients designPeakingBand(const EqBand& band);

// A fixed cascade of five sections, one per band slot. Coefficient changes made by
// `update` glide linearly over 960 samples (20 ms) so that edits never click.
class Equalizer {
  public:
    struct Section {
        BiquadCoefficients current;
        BiquadCoefficients target;
        BiquadCoefficients step{0.0, 0.0, 0.0, 0.0, 0.0};
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;  // direct form I memory
        std::uint64_t remaining = 0;                    // samples left in the glide
    };

    // Switches every section to its band at once, clearing memories and any glide.
    void load(const std::array<EqBand, kEqBandCount>& bands);

    // Starts a 960-sample glide for each section whose design differs from its target,
    // from wherever its coefficients are now. Filter memory is kept.
    void update(const std::array<EqBand, kEqBandCount>& bands);

    // Runs one sample through the five sections in slot order.
    double process(double x);

    // Runs a block in place: exactly `process` for each sample, with the state in
    // locals and settled unity sections only moving their memory.
    void processBlock(std::span<double> samples);

    const Section& section(std::size_t slot) const { return sections_[slot]; }

  private:
    std::array<Section, kEqBandCount> sections_{};
};

}  // namespace vellantro::dsp
