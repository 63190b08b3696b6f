// Automatic level: a slow gain on the voice that brings speech near kTargetDb. The gain
// moves only on 1 ms frames of speech (their level above kSpeechFloorDb) and holds
// through pauses, within kMinGainDb..kMaxGainDb, at most kRiseDbPerSecond up and
// kFallDbPerSecond down, toward the speech frames' level averaged over about a second
// and a half, so syllables and pauses do not make it pump. Audio thread: allocates nothing,
// locks nothing, makes no system call.
#pragma once

#include <cstddef>

namespace vellantro::dsp {

class AutoLevel {
  public:
    static constexpr double kTargetDb = -20.0;  // RMS of speech, dB full scale
    static constexpr double kMinGainDb = -10.0;
    static constexpr double kMaxGainDb = 20.0;
    static constexpr double kRiseDbPerSecond = 3.0;
    static constexpr double kFallDbPerSecond = 6.0;
    static constexpr double kSpeechFloorDb = -55.0;

    // Gain 0 dB, nothing heard yet.
    void reset();

    // The next voice sample times the gain (48 kHz).
    double apply(double sample) {
        energy_ += sample * sample;
        const double out = sample * gain_;
        gain_ += gainStep_;
        if (++stepCount_ == kStepSamples) {
            stepCount_ = 0;
            step();
        }
        return out;
    }

    double gainDb() const { return gainDb_; }

  private:
    static constexpr std::size_t kStepSamples = 48;             // the gain is decided every 1 ms
    static constexpr double kSpeechCoefficient = 1.0 / 1500.0;  // 1.5 s in 1 ms steps
    void step();

    double energy_ = 0.0;       // of the frame so far
    double speechPower_ = 0.0;  // 0 until speech is heard
    double gainDb_ = 0.0;
    double gain_ = 1.0;
    double gainStep_ = 0.0;
    std::size_t stepCount_ = 0;
};

}  // namespace vellantro::dsp
