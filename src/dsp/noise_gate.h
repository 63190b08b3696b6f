// Noise gate: the first stage of the voice path, silencing the voice between words.
// Runs on the audio thread inside VoiceChain::process; configure and reset are called
// there too (at block starts) and at VoiceChain::configure. Nothing here allocates.
#pragma once

#include <cstdint>
#include <span>

#include "dsp/voice_params.h"

namespace vellantro::dsp {

// Sample-by-sample gate on the instantaneous magnitude: opens at the open threshold,
// stays open while the signal is at or above the lower close threshold, holds for
// `holdSamples` after the last such sample, then releases. The envelope moves linearly:
// a full swing takes exactly the attack or the release time.
class NoiseGate {
  public:
    // Closed, with the settings of the initial parameters.
    NoiseGate();

    // Recomputes the settings from the five gate fields (clamped, non-finite replaced).
    // Keeps the envelope and the open state, so a change never clicks; a running hold
    // is cut to the new hold length.
    void configure(const VoiceParams& params);

    // Envelope 0, closed, no hold left.
    void reset();

    // Gates one sample that the caller has already sanitized.
    double process(double x);

    // Gates a block of sanitized samples in place, exactly as `process` would.
    void processBlock(std::span<double> samples);

    double envelope() const { return envelope_; }
    bool isOpen() const { return open_; }
    std::uint64_t holdCounter() const { return holdCounter_; }
    double openThreshold() const { return openThreshold_; }
    double closeThreshold() const { return closeThreshold_; }
    std::uint64_t holdSamples() const { return holdSamples_; }

  private:
    double step(double x, double& envelope, bool& open, std::uint64_t& holdCounter) const;

    double openThreshold_ = 0.0;
    double closeThreshold_ = 0.0;
    double attackStep_ = 1.0;
    double releaseStep_ = 1.0;
    std::uint64_t holdSamples_ = 0;

    double envelope_ = 0.0;
    bool open_ = false;
    std::uint64_t holdCounter_ = 0;
};

}  // namespace vellantro::dsp
