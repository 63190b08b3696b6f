// Integrated loudness (EBU R128) of an imported sound and the gain that brings it to the
// pads' common target without letting its peak pass the limiter's ceiling.
// Import thread only: the meter allocates. The audio thread only reads the finished
// gain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellantro::playback {

inline constexpr double kPadLoudnessTargetLufs = -16.0;
// The voice chain's limiter keeps every output sample within full scale; a normalised
// pad stays under it on its own, so the limiter does not have to squash a boosted sound.
// It limits samples, so the sample peak of the 48 kHz sound is what counts (a true-peak
// meter would also cost several times the whole measurement).
inline constexpr double kPadPeakCeiling = 1.0;
// Quieter than this is silence (the gating threshold of the measurement): left as is.
inline constexpr double kSilentBelowLufs = -70.0;

struct SoundLoudness {
    bool silent = true;            // nothing above the absolute gate: no loudness
    double integratedLufs = 0.0;   // valid when !silent
    double peak = 0.0;             // linear sample peak at 48 kHz
    float normalisingGain = 1.0f;  // linear; 1 for silence
};

// The gain to kPadLoudnessTargetLufs for a sound of `integratedLufs` with `peak`,
// lowered so that peak × gain stays at or under kPadPeakCeiling. Pure.
float normalisingGainOf(double integratedLufs, double peak);

// Feeds mono frames at the sound's own rate and measures them as they play: converted
// to 48 kHz the way the import converts them, since the K-weighting filters of a low
// source rate would misjudge the treble. Sounds shorter than the 400 ms gating block are
// measured over their whole length (ungated), so a short click or shot still gets a
// figure.
class LoudnessMeter {
  public:
    // Raises std::bad_alloc when the meter or its converter cannot be made.
    explicit LoudnessMeter(std::uint32_t sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Raises std::bad_alloc when the library fails (it fails only on memory).
    void add(const float* frames, std::size_t count);
    // Flushes the converter and measures; the meter takes no more frames afterwards.
    SoundLoudness finish();

  private:
    struct State;
    void convert(const float* frames, std::size_t count, bool last);
    void measure(const float* frames, std::size_t count);

    std::unique_ptr<State> state_;
    std::uint64_t frames48k_ = 0;
};

}  // namespace vellantro::playback
