// The voice chain's records: parameters (copied whole from the control threads into the
// chain's queue), the sound blocks handed to each render block, and the published status.
// Plain values; any thread may build or copy them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/sample_math.h"

namespace vellantro::dsp {

inline constexpr double kSampleRateHz = 48000.0;
inline constexpr std::size_t kMaxBlockFrames = 4096;
inline constexpr std::size_t kMaxSources = 32;
inline constexpr std::size_t kEqBandCount = 5;

// Accepted range of one parameter and the value a non-finite input becomes.
struct ParamLimits {
    double minimum;
    double maximum;
    double fallback;
};

inline constexpr ParamLimits kGateThresholdDbLimits{-90.0, 0.0, -48.0};
inline constexpr ParamLimits kGateHysteresisDbLimits{0.0, 24.0, 6.0};
inline constexpr ParamLimits kGateAttackMsLimits{1.0, 500.0, 5.0};
inline constexpr ParamLimits kGateHoldMsLimits{0.0, 2000.0, 50.0};
inline constexpr ParamLimits kGateReleaseMsLimits{1.0, 2000.0, 100.0};
inline constexpr ParamLimits kGainLimits{0.0, 4.0, 1.0};
inline constexpr ParamLimits kDuckAmountLimits{0.0, 1.0, 0.75};
inline constexpr ParamLimits kSemitoneLimits{-12.0, 12.0, 0.0};
inline constexpr ParamLimits kSourceGainLimits{0.0, 4.0, 1.0};
inline constexpr ParamLimits kEqFrequencyHzLimits{20.0, 20000.0, 1000.0};
inline constexpr ParamLimits kEqGainDbLimits{-18.0, 18.0, 0.0};
inline constexpr ParamLimits kEqQLimits{0.1, 10.0, 0.707};
inline constexpr ParamLimits kNoiseSuppressionStrengthLimits{0.0, 1.0, 0.5};

// A non-finite value becomes the fallback; any other is clamped to the range.
inline double limitParam(double value, const ParamLimits& limits) {
    return clampWithFallback(value, limits.minimum, limits.maximum, limits.fallback);
}

// One peaking band of the equalizer. A band that is not present is a unity section.
// A freshly added band is this default: 1000 Hz, 0 dB, Q 0.707.
struct EqBand {
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 0.707;
    std::uint8_t present = 1;
};

inline constexpr std::array<EqBand, kEqBandCount> kInitialEqBands{{
    {80.0, 0.0, 0.707, 1},
    {250.0, 0.0, 0.707, 1},
    {1000.0, 0.0, 0.707, 1},
    {4000.0, 0.0, 0.707, 1},
    {12000.0, 0.0, 0.707, 1},
}};

inline constexpr std::array<double, kMaxSources> kInitialSourceGains = [] {
    std::array<double, kMaxSources> gains{};
    for (double& g : gains) {
        g = 1.0;
    }
    return gains;
}();

// The chain's parameter record. Every field is read through limitParam with the limits
// above, so out-of-range or non-finite values never fail.
struct VoiceParams {
    double gateThresholdDb = -48.0;  // dBFS
    double gateHysteresisDb = 6.0;   // dB below the threshold at which the gate closes
    double gateAttackMs = 5.0;
    double gateHoldMs = 50.0;
    double gateReleaseMs = 100.0;
    std::array<EqBand, kEqBandCount> bands = kInitialEqBands;
    double gain = 1.0;         // linear factor on the voice
    double duckAmount = 0.75;  // fraction the voice drops by while a ducking sound plays
    double pitchSemitones = 0.0;
    double formantSemitones = 0.0;
    std::array<double, kMaxSources> sourceGains = kInitialSourceGains;  // per sound slot
    std::uint8_t micOn = 1;
    std::uint8_t effectsOn = 1;
    std::uint8_t noiseSuppressionOn = 0;    // ahead of the gate, with or without effects
    double noiseSuppressionStrength = 0.5;  // 0 gentle .. 1 strongest
    std::uint8_t autoLevelOn = 0;           // slow voice gain toward a speech level
};

// One sound block for VoiceChain::process, filled by the soundboard on the audio thread.
// `frameCount` may be shorter than the block; the rest of the block is silence.
struct MixSource {
    const float* samples = nullptr;
    std::size_t frameCount = 0;
    std::size_t slot = 0;  // 0..31, selects the entry of VoiceParams::sourceGains
    bool ducks = false;    // lower the voice while this sound has samples
};

struct VoiceChainStatus {
    float outputPeak = 0.0f;                 // largest |sample| of the last block, 0..1
    std::int64_t shifterLatencySamples = 0;  // 0 while the shifter is disengaged
    // NoiseSuppressor::kLatencyFrames while the voice heard is the suppressed one, else 0
    std::int64_t suppressorLatencySamples = 0;
};

}  // namespace vellantro::dsp
