// Noise suppression for the voice path, ahead of the noise gate: a short-time spectral
// suppressor on 20 ms frames every 10 ms of 48 kHz mono. It learns the noise from the
// spectrum's running minima and from the frames where speech is unlikely, so steady
// noise is followed while the talker speaks, and lowers each band by a log-spectral
// amplitude estimate weighted by how likely speech is in it, down to a floor set by the
// strength. The output is kLatencyFrames behind the input.
// configure: main thread, before processing or while the audio thread is away; it
// allocates the state. process and setStrength: audio thread; they allocate nothing,
// lock nothing and make no system call.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/real_fft.h"

namespace vellantro::dsp {

class NoiseSuppressor {
  public:
    static constexpr std::size_t kBlockFrames = 480;  // 10 ms at 48 kHz, the frame step
    static constexpr std::size_t kLatencyFrames = kBlockFrames;
    static constexpr std::uint32_t kSampleRateHz = 48000;
    // Strength 0 attenuates noise by kWeakestDb, strength 1 by kStrongestDb.
    static constexpr int kWeakestDb = 10;
    static constexpr int kStrongestDb = 45;

    // Sizes the state and forgets the noise it had learnt and the voice it held. False when the
    // transform cannot be made; process then passes the voice through undelayed. May throw
    // std::bad_alloc.
    bool configure(float strength);
    bool configured() const { return configured_; }

    // Forgets the voice it holds (the frame being built and the overlap still to come)
    // but keeps the noise it has learnt: for a restart after processing paused.
    void clearVoice();

    // Strength in [0, 1]; out-of-range and NaN values are clamped (NaN counts as 0.5).
    void setStrength(float strength);

    // Suppresses noise in `block` in place, one 10 ms block at a time; the block comes
    // back kLatencyFrames late. A block whose length is not a whole number of 10 ms
    // blocks passes unchanged and undelayed, and the suppressor starts over after it.
    void process(std::span<float> block);

    // Attenuation in dB that a strength asks for (positive: how far noise is lowered).
    static int attenuationDb(float strength);

  private:
    void restart();
    void processFrame(float* samples);
    void trackMinima();
    float absenceChance(std::size_t band) const;
    void applyGains();

    bool configured_ = false;
    bool fresh_ = true;  // the estimates start from the next frame
    std::size_t framesSeen_ = 0;
    float gainFloor_ = 1.0f;      // amplitude, from the strength
    std::size_t minimumAge_ = 0;  // frames since the minimum search window restarted
    RealFft fft_;
    std::vector<float> window_;   // square-root Hann, analysis and synthesis alike
    std::vector<float> history_;  // the last frame's worth of input
    std::vector<float> overlap_;  // the second half of the last synthesised frame
    std::vector<float> time_;     // the transform's time buffer
    std::vector<std::complex<float>> spectrum_;
    // Per band.
    std::vector<float> power_;        // this frame's periodogram
    std::vector<float> scratch_;      // a smoothing's output
    std::vector<float> smoothed_;     // the periodogram smoothed over time and bands
    std::vector<float> minimum_;      // its minimum over the last one to two windows
    std::vector<float> minimumNext_;  // the minimum of the current window
    std::vector<float> noiseOnly_;    // 1 where this frame looks like noise alone
    std::vector<float> quietPower_;   // the periodogram where it does, else 0
    std::vector<float> quietSmoothed_;
    std::vector<float> quiet_;  // the periodogram smoothed over noise-only bands alone
    std::vector<float> quietMinimum_;
    std::vector<float> quietMinimumNext_;
    std::vector<float> noiseAverage_;  // the noise power estimate before its bias
    std::vector<float> lastCleanSnr_;  // the last frame's estimated speech-to-noise ratio
};

}  // namespace vellantro::dsp
