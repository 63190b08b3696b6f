// The test signals of the shifter benchmarks: a 220 Hz sine and looped speech from
// espeak-ng, 20 s at 48 kHz each. Benchmark and tool executables only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vellantro::bench {

inline constexpr double kShifterSampleRate = 48000.0;
inline constexpr std::size_t kShifterSignalSeconds = 20;

inline std::vector<float> shifterSine() {
    std::vector<float> v(kShifterSignalSeconds * 48000);
    for (std::size_t n = 0; n < v.size(); ++n) {
        v[n] =
            static_cast<float>(0.5 * std::sin(6.283185307179586 * 220.0 * n / kShifterSampleRate));
    }
    return v;
}

// espeak-ng writes 22050 Hz 16-bit mono WAV to stdout; resampled linearly to 48 kHz.
// Empty when espeak-ng is missing.
inline std::vector<float> shifterSpeech() {
    const char* command =
        "espeak-ng --stdout -s 150 \"The quick brown fox jumps over the lazy dog. "
        "She sells sea shells by the sea shore, and the shells she sells are surely "
        "sea shells. Peter Piper picked a peck of pickled peppers.\" 2>/dev/null";
    std::vector<float> speech;
    if (FILE* pipe = popen(command, "r")) {
        std::vector<unsigned char> bytes;
        unsigned char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        pclose(pipe);
        std::vector<float> raw;
        for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
            raw.push_back(static_cast<float>(sample) / 32768.0f);
        }
        const double step = 22050.0 / kShifterSampleRate;
        for (double t = 0.0; t + 1.0 < static_cast<double>(raw.size()); t += step) {
            const auto i = static_cast<std::size_t>(t);
            const double f = t - static_cast<double>(i);
            speech.push_back(static_cast<float>(raw[i] * (1.0 - f) + raw[i + 1] * f));
        }
    }
    if (speech.size() < 48000) {
        return {};
    }
    std::vector<float> looped(kShifterSignalSeconds * 48000);
    for (std::size_t n = 0; n < looped.size(); ++n) {
        looped[n] = speech[n % speech.size()];
    }
    return looped;
}

}  // namespace vellantro::bench
