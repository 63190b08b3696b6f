// Cost of one 480-sample period through the engaged pitch shifter (mean, median and p99
// per block), on speech from espeak-ng and on a sine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dsp/pitch_shifter.h"
#include "platform/fp_mode.h"

namespace {

constexpr std::size_t kPeriod = 480;
constexpr double kSampleRate = 48000.0;
constexpr std::size_t kSignalSeconds = 20;
constexpr int kWarmupPeriods = 120;  // past the warm-up, the second a steady tone waits for
                                     // a pause, and the crossfade

std::vector<float> sineSignal() {
    std::vector<float> v(kSignalSeconds * 48000);
    for (std::size_t n = 0; n < v.size(); ++n) {
        v[n] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 220.0 * n / kSampleRate));
    }
    return v;
}

// espeak-ng writes 22050 Hz 16-bit mono WAV to stdout; resampled linearly to 48 kHz.
std::vector<float> speechSignal() {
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
        const double step = 22050.0 / kSampleRate;
        for (double t = 0.0; t + 1.0 < static_cast<double>(raw.size()); t += step) {
            const auto i = static_cast<std::size_t>(t);
            const double f = t - static_cast<double>(i);
            speech.push_back(static_cast<float>(raw[i] * (1.0 - f) + raw[i + 1] * f));
        }
    }
    if (speech.size() < 48000) {
        return {};
    }
    std::vector<float> looped(kSignalSeconds * 48000);
    for (std::size_t n = 0; n < looped.size(); ++n) {
        looped[n] = speech[n % speech.size()];
    }
    return looped;
}

// Runs one block per iteration through `block(start)` and reports per-block timings.
template <typename Block>
void timeBlocks(benchmark::State& state, std::size_t signalLength, Block&& block) {
    const std::size_t periods = signalLength / kPeriod;
    std::size_t index = 0;
    for (int i = 0; i < kWarmupPeriods; ++i) {
        block((index++ % periods) * kPeriod);
    }
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        block((index++ % periods) * kPeriod);
        const auto t1 = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity()) {
            micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    if (micros.empty()) {
        return;
    }
    double sum = 0.0;
    for (double m : micros) {
        sum += m;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["mean_us"] = sum / static_cast<double>(micros.size());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

struct Case {
    std::string signalName;
    const std::vector<float>* signal;
    double pitch;
    double formant;
};

void ours(benchmark::State& state, Case c) {
    vellantro::dsp::PitchShifter shifter;
    if (shifter.configure(3072, 768, true) != vellantro::dsp::PitchShifter::kReady) {
        state.SkipWithError("configure failed");
        return;
    }
    shifter.setShift(c.pitch, c.formant);
    const std::vector<double> input(c.signal->begin(), c.signal->end());
    std::vector<double> output(kPeriod);
    timeBlocks(state, input.size(), [&](std::size_t start) {
        shifter.process(std::span(input).subspan(start, kPeriod), output);
        benchmark::DoNotOptimize(output.data());
    });
    if (shifter.state() != vellantro::dsp::PitchShifter::State::Active) {
        state.SkipWithError("shifter not engaged");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // As on the audio threads, which run the shifter.
    vellantro::platform::enableFlushToZero();
    static const std::vector<float> sine = sineSignal();
    static const std::vector<float> speech = speechSignal();
    std::vector<Case> cases;
    for (const auto& [name, signal] :
         {std::pair<std::string, const std::vector<float>*>{"speech", &speech},
          std::pair<std::string, const std::vector<float>*>{"sine", &sine}}) {
        if (signal->empty()) {
            std::fprintf(stderr, "no %s signal (espeak-ng missing?): skipped\n", name.c_str());
            continue;
        }
        for (double pitch : {12.0, 4.0}) {
            for (double formant : {0.0, 3.0}) {
                cases.push_back(Case{name, signal, pitch, formant});
            }
        }
    }
    auto label = [](const Case& c) {
        char text[64];
        std::snprintf(text, sizeof text, "%s/pitch%+g/formant%+g", c.signalName.c_str(), c.pitch,
                      c.formant);
        return std::string(text);
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(("Vellantro/" + label(c)).c_str(), ours, c)->Iterations(3000);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
