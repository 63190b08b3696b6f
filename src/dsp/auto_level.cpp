// Automatic level: the voice gain decided once per 1 ms frame.
#include "dsp/auto_level.h"

#include <algorithm>
#include <cmath>

namespace vellantro::dsp {

void AutoLevel::reset() {
    energy_ = 0.0;
    speechPower_ = 0.0;
    gainDb_ = 0.0;
    gain_ = 1.0;
    gainStep_ = 0.0;
    stepCount_ = 0;
}

void AutoLevel::step() {
    const double floorPower = std::pow(10.0, kSpeechFloorDb / 10.0);
    const double power = energy_ / static_cast<double>(kStepSamples);
    energy_ = 0.0;
    if (power > floorPower) {
        // The first speech sets the level at once; later speech moves it slowly.
        speechPower_ = speechPower_ == 0.0
                           ? power
                           : speechPower_ + kSpeechCoefficient * (power - speechPower_);
        const double levelDb = 10.0 * std::log10(speechPower_);
        const double wanted = std::clamp(kTargetDb - levelDb, kMinGainDb, kMaxGainDb);
        constexpr double kStepSeconds = static_cast<double>(kStepSamples) / 48000.0;
        gainDb_ += std::clamp(wanted - gainDb_, -kFallDbPerSecond * kStepSeconds,
                              kRiseDbPerSecond * kStepSeconds);
    }
    const double next = std::pow(10.0, gainDb_ / 20.0);
    gainStep_ = (next - gain_) / static_cast<double>(kStepSamples);
}

}  // namespace vellantro::dsp
