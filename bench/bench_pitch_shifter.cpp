// Cost of one 480-sample period through the engaged pitch shifter (mean, median, p99 and
// max per block), on speech from espeak-ng and on a sine, beside a fixed loop of about the
// same cost timed the same way: what the machine alone adds to the tail.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dsp/pitch_shifter.h"
#include "platform/fp_mode.h"
#include "shifter_signals.h"

namespace {

constexpr std::size_t kPeriod = 480;
constexpr int kWarmupPeriods = 120;  // past the warm-up, the second a steady tone waits for
                                     // a pause, and the crossfade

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
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = micros.back();
    state.counters["p99_per_mean"] = p99 * static_cast<double>(micros.size()) / sum;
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

// The same arithmetic every block, sized to about kFixedMicros on this machine.
constexpr double kFixedMicros = 45.0;
void fixedLoop(benchmark::State& state) {
    std::vector<float> values(1024, 0.0f);
    auto round = [&values] {
        float acc = 0.0f;
        for (float& v : values) {
            v = v * 0.999f + 0.001f;
            acc += v;
        }
        return acc;
    };
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
        benchmark::DoNotOptimize(round());
    }
    const double perRound =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        2000.0;
    const auto rounds = std::max(1, static_cast<int>(kFixedMicros / perRound));
    timeBlocks(state, kPeriod, [&](std::size_t) {
        for (int r = 0; r < rounds; ++r) {
            benchmark::DoNotOptimize(round());
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    // As on the audio threads, which run the shifter.
    vellantro::platform::enableFlushToZero();
    static const std::vector<float> sine = vellantro::bench::shifterSine();
    static const std::vector<float> speech = vellantro::bench::shifterSpeech();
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
    benchmark::RegisterBenchmark("FixedLoop/45us", fixedLoop)->Iterations(3000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
