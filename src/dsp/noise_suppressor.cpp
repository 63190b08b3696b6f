// The voice path's spectral noise suppressor: noise tracking by minima and speech
// presence, and a log-spectral amplitude gain with a floor weighted by speech presence.
#include "dsp/noise_suppressor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellantro::dsp {

namespace {

constexpr std::size_t kFrameFrames = 2 * NoiseSuppressor::kBlockFrames;  // 20 ms
constexpr std::size_t kFftSize = 1024;                                   // the frame, zero-padded
constexpr std::size_t kBands = kFftSize / 2;

// Noise tracking, in two passes over minima. The periodogram is smoothed over three bands
// and over time, and its minimum over a window of 1 to 2 s, lifted by kMinimumBias (the
// minimum of a smoothed noise periodogram lies below its mean: measured on white noise),
// stands for the noise floor. Bands near that floor are taken as noise-only; a second smoothing
// over those bands alone gives a minimum that speech does not lift, and against that one the chance
// that speech is absent is judged per band. The noise estimate follows the periodogram as
// fast as speech is unlikely; kNoiseBias undoes the low bias of averaging mostly quiet
// frames.
constexpr float kSmoothing = 0.9f;
constexpr std::size_t kMinimumWindowFrames = 100;
constexpr float kMinimumBias = 2.0f;
constexpr float kNoiseOnlyRatio = 4.6f;       // a periodogram above this times the floor: speech
constexpr float kSmoothedNoiseRatio = 1.67f;  // the same for the smoothed power
constexpr float kAbsentRatio = 3.0f;          // below it, absence grows likelier, up to kMaxAbsence
constexpr float kMaxAbsence = 0.998f;
constexpr float kNoiseSmoothing = 0.95f;
constexpr float kNoiseBias = 1.47f;
constexpr float kFarBelowRatio = 0.01f;  // noise alone falls this low in 1 frame out of 100
constexpr float kFallSmoothing = 0.5f;
// Below this band power (about -115 dBFS white noise) nothing is taken for noise.
constexpr float kNoiseFloorPower = 1e-9f;

// Gain. The a-priori SNR is decision-directed from the last frame's speech estimate;
// a band where speech is absent is lowered to the floor, one where it is present by the
// log-spectral amplitude estimator, and between them geometrically by the probability.
constexpr float kDecisionDirected = 0.92f;
constexpr float kMinPrioriSnr = 0.0031623f;  // -25 dB
constexpr float kMaxPosterioriSnr = 1e4f;

// The exponential integral E1(x) for x > 0: its series below 1, a rational
// approximation above (error under 5e-5).
float exponentialIntegral(float x) {
    if (x < 1.0f) {
        const float series =
            x * (1.0f - x * (0.25f - x * (1.0f / 18.0f - x * (1.0f / 96.0f - x / 600.0f))));
        return -0.5772157f - std::log(x) + series;
    }
    const float ratio = (x * x + 2.334733f * x + 0.250621f) / (x * x + 3.330657f * x + 1.681534f);
    return std::exp(-x) / x * ratio;
}

// Three-band smoothing, [1/4, 1/2, 1/4], with the edge bands repeated.
void smoothAcross(const std::vector<float>& in, std::vector<float>& out) {
    const std::size_t n = in.size();
    out[0] = 0.75f * in[0] + 0.25f * in[1];
    for (std::size_t k = 1; k + 1 < n; ++k) {
        out[k] = 0.25f * in[k - 1] + 0.5f * in[k] + 0.25f * in[k + 1];
    }
    out[n - 1] = 0.25f * in[n - 2] + 0.75f * in[n - 1];
}

}  // namespace

int NoiseSuppressor::attenuationDb(float strength) {
    const float s = std::isnan(strength) ? 0.5f : std::clamp(strength, 0.0f, 1.0f);
    return static_cast<int>(std::lround(kWeakestDb + s * (kStrongestDb - kWeakestDb)));
}

bool NoiseSuppressor::configure(float strength) {
    configured_ = false;
    if (!fft_.configure(kFftSize)) {
        return false;
    }
    window_.resize(kFrameFrames);
    for (std::size_t n = 0; n < kFrameFrames; ++n) {
        // Squared, it sums to 1 over frames half a frame apart.
        window_[n] =
            static_cast<float>(std::sin(std::numbers::pi * static_cast<double>(n) / kFrameFrames));
    }
    history_.resize(kFrameFrames);
    overlap_.resize(kBlockFrames);
    time_.resize(kFftSize);
    spectrum_.resize(kBands);
    for (auto* band : {&power_, &scratch_, &smoothed_, &minimum_, &minimumNext_, &noiseOnly_,
                       &quietPower_, &quietSmoothed_, &quiet_, &quietMinimum_, &quietMinimumNext_,
                       &noiseAverage_, &lastCleanSnr_}) {
        band->resize(kBands);
    }
    setStrength(strength);
    restart();
    configured_ = true;
    return true;
}

void NoiseSuppressor::clearVoice() {
    std::fill(history_.begin(), history_.end(), 0.0f);
    std::fill(overlap_.begin(), overlap_.end(), 0.0f);
}

void NoiseSuppressor::restart() {
    clearVoice();
    fresh_ = true;
    framesSeen_ = 0;
    minimumAge_ = 0;
}

void NoiseSuppressor::setStrength(float strength) {
    gainFloor_ = std::pow(10.0f, -static_cast<float>(attenuationDb(strength)) / 20.0f);
}

void NoiseSuppressor::process(std::span<float> block) {
    if (!configured_) {
        return;
    }
    if (block.size() % kBlockFrames != 0) {
        restart();
        return;
    }
    for (std::size_t at = 0; at < block.size(); at += kBlockFrames) {
        processFrame(block.data() + at);
    }
}

// One step: the newest 10 ms join the frame, the frame is analysed, weighted and
// overlap-added, and the 10 ms before the newest come out.
void NoiseSuppressor::processFrame(float* samples) {
    std::copy(history_.begin() + kBlockFrames, history_.end(), history_.begin());
    std::copy_n(samples, kBlockFrames, history_.begin() + kBlockFrames);
    for (std::size_t n = 0; n < kFrameFrames; ++n) {
        // Non-finite input would poison every estimate; it counts as silence.
        const float x = history_[n];
        time_[n] = std::isfinite(x) ? x * window_[n] : 0.0f;
    }
    std::fill(time_.begin() + kFrameFrames, time_.end(), 0.0f);
    fft_.forward(time_.data(), spectrum_.data());
    for (std::size_t k = 0; k < kBands; ++k) {
        power_[k] = std::norm(spectrum_[k]);
    }
    trackMinima();
    applyGains();
    fft_.inverse(spectrum_.data(), time_.data());
    constexpr float kScale = 1.0f / static_cast<float>(kFftSize);
    for (std::size_t n = 0; n < kBlockFrames; ++n) {
        samples[n] = overlap_[n] + time_[n] * window_[n] * kScale;
        overlap_[n] = time_[n + kBlockFrames] * window_[n + kBlockFrames] * kScale;
    }
}

void NoiseSuppressor::trackMinima() {
    smoothAcross(power_, scratch_);
    for (std::size_t k = 0; k < kBands; ++k) {
        smoothed_[k] =
            fresh_ ? scratch_[k] : kSmoothing * smoothed_[k] + (1.0f - kSmoothing) * scratch_[k];
        if (fresh_) {
            minimum_[k] = minimumNext_[k] = smoothed_[k];
        }
        minimum_[k] = std::min(minimum_[k], smoothed_[k]);
        minimumNext_[k] = std::min(minimumNext_[k], smoothed_[k]);
        const float floor = kMinimumBias * minimum_[k] + kNoiseFloorPower;
        const bool noiseOnly =
            power_[k] < kNoiseOnlyRatio * floor && smoothed_[k] < kSmoothedNoiseRatio * floor;
        noiseOnly_[k] = noiseOnly ? 1.0f : 0.0f;
        quietPower_[k] = noiseOnly ? power_[k] : 0.0f;
    }
    smoothAcross(noiseOnly_, scratch_);
    smoothAcross(quietPower_, quietSmoothed_);
    for (std::size_t k = 0; k < kBands; ++k) {
        const float across = scratch_[k] > 0.0f ? quietSmoothed_[k] / scratch_[k] : quiet_[k];
        quiet_[k] = fresh_ ? smoothed_[k] : kSmoothing * quiet_[k] + (1.0f - kSmoothing) * across;
        if (fresh_) {
            quietMinimum_[k] = quietMinimumNext_[k] = quiet_[k];
        }
        quietMinimum_[k] = std::min(quietMinimum_[k], quiet_[k]);
        quietMinimumNext_[k] = std::min(quietMinimumNext_[k], quiet_[k]);
    }
    if (++minimumAge_ == kMinimumWindowFrames) {
        minimumAge_ = 0;
        for (std::size_t k = 0; k < kBands; ++k) {
            minimum_[k] = std::min(minimumNext_[k], smoothed_[k]);
            minimumNext_[k] = smoothed_[k];
            quietMinimum_[k] = std::min(quietMinimumNext_[k], quiet_[k]);
            quietMinimumNext_[k] = quiet_[k];
        }
    }
}

// The chance that speech is absent, judged against the noise-only minimum.
float NoiseSuppressor::absenceChance(std::size_t k) const {
    const float floor = kMinimumBias * quietMinimum_[k] + kNoiseFloorPower;
    if (smoothed_[k] >= kSmoothedNoiseRatio * floor) {
        return 0.0f;
    }
    const float toFloor = power_[k] / floor;
    if (toFloor <= 1.0f) {
        return kMaxAbsence;
    }
    return std::clamp((kAbsentRatio - toFloor) / (kAbsentRatio - 1.0f), 0.0f, kMaxAbsence);
}

void NoiseSuppressor::applyGains() {
    if (fresh_) {
        for (std::size_t k = 0; k < kBands; ++k) {
            noiseAverage_[k] = std::max(power_[k], kNoiseFloorPower);
            lastCleanSnr_[k] = 1.0f;
        }
    }
    // At the start the noise estimate is a plain running mean, so that it is learnt in a
    // few frames rather than over the smoothing's time constant.
    const float learning =
        std::min(kNoiseSmoothing, 1.0f - 1.0f / static_cast<float>(framesSeen_ + 1));
    const float logFloor = std::log(gainFloor_);
    // Neighbouring bands share the estimate: a band left low by chance would otherwise
    // pass noise as speech and, taken for speech, never be corrected.
    smoothAcross(noiseAverage_, scratch_);
    for (std::size_t k = 0; k < kBands; ++k) {
        const float posteriori =
            std::min(power_[k] / (kNoiseBias * scratch_[k]), kMaxPosterioriSnr);
        const float priori =
            std::max(kDecisionDirected * lastCleanSnr_[k] +
                         (1.0f - kDecisionDirected) * std::max(posteriori - 1.0f, 0.0f),
                     kMinPrioriSnr);
        const float wiener = priori / (1.0f + priori);
        const float v = std::max(wiener * posteriori, 1e-6f);
        const float speechGain =
            std::clamp(wiener * std::exp(0.5f * exponentialIntegral(v)), gainFloor_, 1.0f);
        const float absence = absenceChance(k);
        const float presence = 1.0f / (1.0f + absence / (1.0f - absence) * (1.0f + priori) *
                                                  std::exp(-std::min(v, 80.0f)));
        const float gain = std::exp(presence * std::log(speechGain) + (1.0f - presence) * logFloor);
        lastCleanSnr_[k] = speechGain * speechGain * posteriori;
        spectrum_[k] *= gain;

        // Power far below the estimate means the estimate is wrong (it learnt a voice
        // that started with the suppressor): it falls fast, whatever speech seems to do.
        const float follow =
            posteriori < kFarBelowRatio ? kFallSmoothing : learning + (1.0f - learning) * presence;
        noiseAverage_[k] =
            std::max(follow * noiseAverage_[k] + (1.0f - follow) * power_[k], kNoiseFloorPower);
    }
    // The first frame is half silence from before the start: the estimates start over
    // from the second.
    ++framesSeen_;
    fresh_ = framesSeen_ < 2;
}

}  // namespace vellantro::dsp
