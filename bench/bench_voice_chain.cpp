// Cost of VoiceChain::process per 480-sample period (10 ms), with and without effects,
// the pitch shifter, eight sounds and parameter glides; of the equalizer alone; and of
// the limiter alone with either peak search.
// Each benchmark also reports the minimum, mean, median and 99th percentile of single
// calls; the minimum is the figure least disturbed by other work on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/equalizer.h"
#include "dsp/look_ahead_limiter.h"
#include "dsp/voice_chain.h"

namespace {

using vellantro::dsp::LookAheadLimiter;
using vellantro::dsp::MixSource;
using vellantro::dsp::PeakSearch;
using vellantro::dsp::VoiceChain;
using vellantro::dsp::VoiceParams;

constexpr std::size_t kPeriodFrames = 480;
constexpr std::size_t kSignalPeriods = 100;

enum Effects : int { kEffectsOff = 0, kEffectsNoShift = 1, kEffectsShifted = 2 };

// Speech-like test signal: two partials with a syllable envelope plus a little noise,
// loud enough to hold the gate open most of the time.
std::vector<float> voiceSignal() {
    std::vector<float> v(kPeriodFrames * kSignalPeriods);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double syllable = 0.5 + 0.5 * std::sin(2.0 * 3.14159265358979 * 4.0 * t);
        v[i] =
            static_cast<float>(syllable * (0.3 * std::sin(2.0 * 3.14159265358979 * 180.0 * t) +
                                           0.1 * std::sin(2.0 * 3.14159265358979 * 1230.0 * t))) +
            noise(rng);
    }
    return v;
}

// Times each call separately so that the tail, not only the average, is visible.
class CallTimer {
  public:
    explicit CallTimer(std::size_t expected) { samplesNs_.reserve(expected); }

    template <typename Fn>
    void time(Fn&& fn) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const auto end = std::chrono::steady_clock::now();
        samplesNs_.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }

    void report(benchmark::State& state) {
        if (samplesNs_.empty()) {
            return;
        }
        std::sort(samplesNs_.begin(), samplesNs_.end());
        double sum = 0.0;
        for (double s : samplesNs_) {
            sum += s;
        }
        const auto at = [&](double q) {
            return samplesNs_[std::min(samplesNs_.size() - 1,
                                       static_cast<std::size_t>(q * samplesNs_.size()))];
        };
        state.counters["min_us"] = samplesNs_.front() / 1000.0;
        state.counters["mean_us"] = sum / samplesNs_.size() / 1000.0;
        state.counters["median_us"] = at(0.5) / 1000.0;
        state.counters["p99_us"] = at(0.99) / 1000.0;
    }

  private:
    std::vector<double> samplesNs_;
};

void BM_VoiceChainProcess(benchmark::State& state) {
    const auto effects = static_cast<Effects>(state.range(0));
    const auto sourceCount = static_cast<std::size_t>(state.range(1));
    const auto search = static_cast<PeakSearch>(state.range(2));
    const bool gliding = state.range(3) != 0;

    // All five bands active. When gliding, every block brings a new record that moves
    // every band, the gain and the duck amount, as dragging a studio control does.
    VoiceParams params;
    params.effectsOn = effects == kEffectsOff ? 0 : 1;
    params.pitchSemitones = effects == kEffectsShifted ? 4.0 : 0.0;
    for (std::size_t b = 0; b < params.bands.size(); ++b) {
        params.bands[b].gainDb = b % 2 ? -4.0 : 3.0;
    }
    VoiceParams moved = params;
    for (auto& band : moved.bands) {
        band.gainDb = -band.gainDb;
        band.frequencyHz *= 1.1;
    }
    moved.gain = 0.8;
    moved.duckAmount = 0.5;
    VoiceChain chain(search);
    chain.configure(params);

    const std::vector<float> voice = voiceSignal();
    std::vector<std::vector<float>> pads(sourceCount);
    std::vector<MixSource> sources(sourceCount);
    for (std::size_t s = 0; s < sourceCount; ++s) {
        pads[s].assign(kPeriodFrames, 0.05f * static_cast<float>(s + 1));
        sources[s] = {pads[s].data(), kPeriodFrames, s, s % 2 == 0};
    }
    std::vector<float> out(kPeriodFrames);
    // Past the shifter's warm-up and fade-in, so the engaged case runs the engine fully.
    for (std::size_t p = 0; p < 20; ++p) {
        chain.process(std::span<const float>(voice).subspan(p * kPeriodFrames, kPeriodFrames),
                      sources, out);
    }

    CallTimer timer(1 << 20);
    std::size_t period = 0;
    for (auto _ : state) {
        if (gliding) {
            chain.post(period % 2 ? params : moved);
        }
        const auto in =
            std::span<const float>(voice).subspan(period * kPeriodFrames, kPeriodFrames);
        timer.time([&] { chain.process(in, sources, out); });
        benchmark::DoNotOptimize(out.data());
        period = (period + 1) % kSignalPeriods;
    }
    timer.report(state);
    state.SetItemsProcessed(state.iterations() * kPeriodFrames);
}

void BM_LimiterPeriod(benchmark::State& state) {
    LookAheadLimiter limiter(static_cast<PeakSearch>(state.range(0)));
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> level(-1.6, 1.6);
    std::vector<double> in(kPeriodFrames * kSignalPeriods);
    for (double& x : in) {
        x = level(rng);
    }
    std::vector<float> out(kPeriodFrames);
    CallTimer timer(1 << 20);
    std::size_t period = 0;
    for (auto _ : state) {
        const auto block =
            std::span<const double>(in).subspan(period * kPeriodFrames, kPeriodFrames);
        timer.time([&] { limiter.process(block, out); });
        benchmark::DoNotOptimize(out.data());
        period = (period + 1) % kSignalPeriods;
    }
    timer.report(state);
}

// The equalizer alone over one period, with the given number of active bands.
void BM_EqualizerPeriod(benchmark::State& state) {
    using vellantro::dsp::Equalizer;
    auto bands = vellantro::dsp::kInitialEqBands;
    for (long b = 0; b < state.range(0); ++b) {
        bands[b].gainDb = b % 2 ? -5.0 : 6.0;
    }
    Equalizer eq;
    eq.load(bands);
    const std::vector<float> voice = voiceSignal();
    std::vector<double> block(kPeriodFrames);
    CallTimer timer(1 << 20);
    std::size_t period = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPeriodFrames; ++i) {
            block[i] = voice[period * kPeriodFrames + i];
        }
        timer.time([&] { eq.processBlock(block); });
        benchmark::DoNotOptimize(block.data());
        period = (period + 1) % kSignalPeriods;
    }
    timer.report(state);
}

void chainArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"effects", "sources", "blockMaxima", "gliding"});
    for (int effects : {kEffectsOff, kEffectsNoShift, kEffectsShifted}) {
        for (int sources : {0, 8}) {
            for (int search : {0, 1}) {
                b->Args({effects, sources, search, 0});
            }
        }
        b->Args({effects, 8, 1, 1});
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_VoiceChainProcess)->Apply(chainArguments);
BENCHMARK(BM_EqualizerPeriod)
    ->ArgName("activeBands")
    ->Arg(0)
    ->Arg(2)
    ->Arg(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimiterPeriod)->ArgName("blockMaxima")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
