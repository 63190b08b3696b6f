// Equalizer band design and the per-sample cascade (audio thread).
#include "dsp/equalizer.h"

#include <cmath>

#include "dsp/param_ramp.h"
#include "dsp/sample_math.h"

namespace vellantro::dsp {

namespace {

BiquadCoefficients stepToward(const BiquadCoefficients& from, const BiquadCoefficients& to) {
    const double n = static_cast<double>(kRampSamples);
    return {(to.b0 - from.b0) / n, (to.b1 - from.b1) / n, (to.b2 - from.b2) / n,
            (to.a1 - from.a1) / n, (to.a2 - from.a2) / n};
}

}  // namespace

BiquadCoefficients designPeakingBand(const EqBand& band) {
    if (band.present == 0) {
        return {};
    }
    const double f = limitParam(band.frequencyHz, kEqFrequencyHzLimits);
    const double gainDb = limitParam(band.gainDb, kEqGainDbLimits);
    const double q = limitParam(band.q, kEqQLimits);
    if (gainDb == 0.0) {
        return {};
    }
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f / kSampleRateHz;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    const BiquadCoefficients c{(1.0 + alpha * a) / a0, -2.0 * std::cos(w0) / a0,
                               (1.0 - alpha * a) / a0, -2.0 * std::cos(w0) / a0,
                               (1.0 - alpha / a) / a0};
    return isStableBiquad(c) ? c : BiquadCoefficients{};
}

void Equalizer::load(const std::array<EqBand, kEqBandCount>& bands) {
    for (std::size_t i = 0; i < kEqBandCount; ++i) {
        Section& s = sections_[i];
        s = Section{};
        s.current = designPeakingBand(bands[i]);
        s.target = s.current;
    }
}

void Equalizer::update(const std::array<EqBand, kEqBandCount>& bands) {
    for (std::size_t i = 0; i < kEqBandCount; ++i) {
        Section& s = sections_[i];
        const BiquadCoefficients design = designPeakingBand(bands[i]);
        if (design == s.target) {
            continue;
        }
        s.target = design;
        s.step = stepToward(s.current, design);
        s.remaining = kRampSamples;
    }
}

namespace {

// One sample through one section: glide step, then direct form I.
inline double stepSection(Equalizer::Section& s, double x) {
    if (s.remaining > 0) {
        BiquadCoefficients& c = s.current;
        c.b0 += s.step.b0;
        c.b1 += s.step.b1;
        c.b2 += s.step.b2;
        c.a1 += s.step.a1;
        c.a2 += s.step.a2;
        if (--s.remaining == 0) {
            c = s.target;
        }
        if (!isStableBiquad(c)) {
            // The glide goes on from unity towards the target.
            c = BiquadCoefficients{};
        }
    }
    const BiquadCoefficients& c = s.current;
    const double y = sanitize(c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

}  // namespace

double Equalizer::process(double x) {
    x = sanitize(x);
    for (Section& s : sections_) {
        x = stepSection(s, x);
    }
    return x;
}

void Equalizer::processBlock(std::span<double> samples) {
    // Sample by sample through the cascade, so the sections' recursions overlap; the
    // state lives in a local copy that the stores into `samples` cannot alias.
    std::array<Section, kEqBandCount> sections = sections_;
    std::array<bool, kEqBandCount> passThrough{};
    for (std::size_t k = 0; k < kEqBandCount; ++k) {
        // A settled unity section gives y = x to the bit: its input is sanitized (finite,
        // never -0), so every zero-coefficient term adds an exact zero.
        passThrough[k] = sections[k].remaining == 0 && sections[k].current == BiquadCoefficients{};
    }
    for (double& sample : samples) {
        double x = sanitize(sample);
        for (std::size_t k = 0; k < kEqBandCount; ++k) {
            Section& s = sections[k];
            if (passThrough[k]) {
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = x;
            } else {
                x = stepSection(s, x);
            }
        }
        sample = x;
    }
    sections_ = sections;
}

}  // namespace vellantro::dsp
