// LossConcealer: pitch-period repetition with a fade, and the cross-fade back.
#include "audio/loss_concealer.h"

#include <algorithm>
#include <cmath>

namespace vellantro::audio {

namespace {

// Keeps the last 960 observed samples in a ring and, when samples are missing, repeats the newest
// pitch period from it under a falling cosine gain. conceal picks the period once, as a
// concealment begins, and then only advances a position. blend reads on from that position to fade
// real samples in, then ends the concealment.
constexpr double kPi = 3.14159265358979323846;
// Samples compared per candidate period: what is left of the history after the longest.
constexpr std::size_t kCompareFrames =
    LossConcealer::kHistoryFrames - LossConcealer::kMaxPeriodFrames;
// A period candidate must score this share of the best one.
constexpr double kPeakShare = 0.9;

std::int16_t toSample(float value) {
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0f, 32767.0f)));
}

}  // namespace

std::int16_t LossConcealer::historyAt(std::size_t fromOldest) const {
    return history_[(head_ + fromOldest) % kHistoryFrames];
}

void LossConcealer::observe(const std::int16_t* samples, std::size_t count) {
    // Only the last kHistoryFrames matter.
    const std::size_t skip = count > kHistoryFrames ? count - kHistoryFrames : 0;
    for (std::size_t i = skip; i < count; ++i) {
        history_[head_] = samples[i];
        head_ = (head_ + 1) % kHistoryFrames;
    }
}

// Compares the newest 240 samples with the same length of audio 96 to 720 samples earlier. The
// score is normalised by both energies, so a change in loudness does not favour one lag.
std::size_t LossConcealer::findPeriod() const {
    std::array<float, kHistoryFrames> x{};
    for (std::size_t i = 0; i < kHistoryFrames; ++i) {
        x[i] = static_cast<float>(historyAt(i));
    }
    // Index 720 of the history, so the longest lag of 720 reaches back exactly to index 0.
    const float* recent = x.data() + kHistoryFrames - kCompareFrames;
    double recentEnergy = 0.0;
    for (std::size_t i = 0; i < kCompareFrames; ++i) {
        recentEnergy += double{recent[i]} * recent[i];
    }
    if (recentEnergy <= 0.0) {
        return kMinPeriodFrames;
    }
    constexpr std::size_t kLags = kMaxPeriodFrames - kMinPeriodFrames + 1;
    std::array<double, kLags> score{};
    double bestScore = -1.0;
    for (std::size_t k = 0; k < kLags; ++k) {
        const float* earlier = recent - (kMinPeriodFrames + k);
        double cross = 0.0;
        double energy = 0.0;
        for (std::size_t i = 0; i < kCompareFrames; ++i) {
            cross += double{recent[i]} * earlier[i];
            energy += double{earlier[i]} * earlier[i];
        }
        score[k] = energy > 0.0 ? cross / std::sqrt(recentEnergy * energy) : -1.0;
        bestScore = std::max(bestScore, score[k]);
    }
    // Multiples of the true period score alike: take the first peak close to the best.
    for (std::size_t k = 0; k < kLags; ++k) {
        const bool peak =
            (k == 0 || score[k] >= score[k - 1]) && (k + 1 == kLags || score[k] >= score[k + 1]);
        if (peak && score[k] >= kPeakShare * bestScore) {
            return kMinPeriodFrames + k;
        }
    }
    // Reached when the best score is negative, as 0.9 of it then lies above it: for -0.5 the bar
    // is -0.45.
    return kMinPeriodFrames;
}

float LossConcealer::continuation(std::size_t index) const {
    if (index >= kFadeOutFrames) {
        return 0.0f;
    }
    // With a period of 200, index 0 reads history position 760, index 199 reads the newest sample
    // at 959, and index 200 wraps to 760 again.
    const std::size_t at = kHistoryFrames - period_ + index % period_;
    const double gain = 0.5 * (1.0 + std::cos(kPi * static_cast<double>(index) / kFadeOutFrames));
    return static_cast<float>(historyAt(at) * gain);
}

void LossConcealer::conceal(std::int16_t* out, std::size_t count) {
    if (!concealing_) {
        period_ = findPeriod();
        position_ = 0;
        concealing_ = true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = toSample(continuation(position_++));
    }
}

// Has to run before observe gets the same samples: the continuation is read from the history,
// which would otherwise already contain the new audio.
void LossConcealer::blend(std::int16_t* samples, std::size_t count) {
    if (concealing_ && count > 0) {
        const std::size_t frames = std::min(count, kCrossFadeFrames);
        for (std::size_t i = 0; i < frames; ++i) {
            const double w = 0.5 * (1.0 - std::cos(kPi * static_cast<double>(i + 1) /
                                                   static_cast<double>(kCrossFadeFrames + 1)));
            const double mixed = continuation(position_ + i) * (1.0 - w) + samples[i] * w;
            samples[i] = toSample(static_cast<float>(mixed));
        }
        concealing_ = false;
    }
}

void LossConcealer::reset() {
    history_.fill(0);
    head_ = 0;
    concealing_ = false;
    period_ = kMinPeriodFrames;
    position_ = 0;
}

}  // namespace vellantro::audio
