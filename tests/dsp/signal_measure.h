// Test signals and measurements shared by the shifter and engine tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace vellantro::dsp::measure {

inline constexpr double kSampleRate = 48000.0;
inline constexpr double kTwoPi = 6.283185307179586476925;

inline std::vector<float> sine(double hz, std::size_t count, double amplitude = 0.5) {
    std::vector<float> v(count);
    for (std::size_t n = 0; n < count; ++n) {
        v[n] = static_cast<float>(amplitude * std::sin(kTwoPi * hz * n / kSampleRate));
    }
    return v;
}

// Frequency of a steady tone from its rising zero crossings, interpolated between
// samples; 0 when fewer than two crossings are found.
template <typename T>
double zeroCrossingHz(const std::vector<T>& v, std::size_t begin, std::size_t end) {
    double first = -1.0, last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t n = begin + 1; n < end; ++n) {
        if (v[n - 1] < 0 && v[n] >= 0) {
            const double t = static_cast<double>(n - 1) +
                             static_cast<double>(v[n - 1]) / (static_cast<double>(v[n - 1]) - v[n]);
            if (crossings == 0) {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    return static_cast<double>(crossings - 1) * kSampleRate / (last - first);
}

template <typename T>
double rms(const std::vector<T>& v, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t n = begin; n < end; ++n) {
        sum += static_cast<double>(v[n]) * v[n];
    }
    return std::sqrt(sum / static_cast<double>(end - begin));
}

// Amplitude of the component at `hz` (single-bin DFT with a Hann window).
template <typename T>
double toneAmplitude(const std::vector<T>& v, std::size_t begin, std::size_t end, double hz) {
    double re = 0.0, im = 0.0, weight = 0.0;
    const double length = static_cast<double>(end - begin);
    for (std::size_t n = begin; n < end; ++n) {
        const double k = static_cast<double>(n - begin);
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * k / length);
        const double angle = kTwoPi * hz * k / kSampleRate;
        re += w * v[n] * std::cos(angle);
        im -= w * v[n] * std::sin(angle);
        weight += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weight;
}

inline double cents(double measured, double expected) {
    return 1200.0 * std::log2(measured / expected);
}

}  // namespace vellantro::dsp::measure
