// Per-period costs of the receive path: pull of one 480-frame period in the steady
// state, push of one datagram and of one pump block, and the drift resampler alone.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/receive_pipeline.h"
#include "audio/stream_resampler.h"
#include "dsp/simd_level.h"

namespace {

using vellantro::audio::ReceivePipeline;
using vellantro::audio::StreamResampler;

std::vector<std::int16_t> tone(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::int16_t>(
            std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0)));
    }
    return v;
}

void configure(ReceivePipeline& pipeline) {
    if (pipeline.configure({}) != vellantro::audio::PipelineStatus::Ok ||
        pipeline.reset() != vellantro::audio::PipelineStatus::Ok) {
        std::abort();
    }
}

// Steady state: the fill sits near its target; each iteration is one datagram in and one
// period out, so the pull includes its ring copy, the controller and the sinc pass.
void BM_PushAndPull480(benchmark::State& state) {
    ReceivePipeline pipeline;
    configure(pipeline);
    const auto input = tone(480);
    std::vector<std::int16_t> out(480);
    pipeline.push(input.data(), 960);
    for (int i = 0; i < 200; ++i) {  // settle the converter's history
        pipeline.push(input.data(), 480);
        pipeline.pull(out.data(), 480);
    }
    for (auto _ : state) {
        pipeline.push(input.data(), 480);
        benchmark::DoNotOptimize(pipeline.pull(out.data(), 480));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_PushAndPull480);

// push alone: the buffer is emptied (untimed) before it would overflow.
void BM_Push(benchmark::State& state) {
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    ReceivePipeline pipeline;
    configure(pipeline);
    const auto input = tone(n);
    const std::uint64_t capacity = pipeline.jitterBuffer().capacity();
    std::uint64_t stored = 0;
    for (auto _ : state) {
        if (stored + n > capacity) {
            state.PauseTiming();
            pipeline.reset();
            stored = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(pipeline.push(input.data(), n));
        stored += n;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Push)->Arg(480)->Arg(4096);

// Moves the ratio by `step`, turning back at the drift controller's bounds.
void sweepRatio(double& ratio, double& step) {
    ratio += step;
    if (ratio > 1.02 || ratio < 0.98) {
        step = -step;
    }
}

// The converter alone, one period per call, at a fixed ratio and at a ratio that moves
// every call (the ratio then moves across the block), with each vector level.
void BM_Resampler480(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    const auto level = static_cast<vellantro::dsp::SimdLevel>(state.range(1));
    if (level > vellantro::dsp::bestSimdLevel()) {
        state.SkipWithError("the processor lacks this vector level");
        return;
    }
    StreamResampler resampler;
    if (resampler.create({1, 1024, 64, 0.5}) != vellantro::audio::ResamplerStatus::Done) {
        std::abort();
    }
    resampler.useSimdLevel(level);
    const auto input = tone(2112);
    std::vector<std::int16_t> out(480);
    double ratio = 1.0;
    double step = 0.0001;
    for (auto _ : state) {
        if (moving) {
            sweepRatio(ratio, step);
        }
        benchmark::DoNotOptimize(resampler.process(input.data(), 489, out.data(), 480, ratio));
    }
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_Resampler480)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"moving_ratio", "simd"});

// The converter this one replaced, for the comparison: libsamplerate's fastest sinc
// converter over the same blocks (16-bit in and out, as the pipeline used it).
void BM_LibsamplerateFastest480(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    int error = 0;
    SRC_STATE* converter = src_new(SRC_SINC_FASTEST, 1, &error);
    if (converter == nullptr) {
        std::abort();
    }
    const auto input = tone(2112);
    std::vector<float> in(489);
    std::vector<float> out(480);
    std::vector<std::int16_t> pcm(480);
    double ratio = 1.0;
    double step = 0.0001;
    for (auto _ : state) {
        if (moving) {
            sweepRatio(ratio, step);
        }
        src_short_to_float_array(input.data(), in.data(), 489);
        SRC_DATA data{};
        data.data_in = in.data();
        data.data_out = out.data();
        data.input_frames = 489;
        data.output_frames = 480;
        data.src_ratio = ratio;
        src_process(converter, &data);
        src_float_to_short_array(out.data(), pcm.data(), static_cast<int>(data.output_frames_gen));
        benchmark::DoNotOptimize(pcm.data());
    }
    src_delete(converter);
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_LibsamplerateFastest480)->Arg(0)->Arg(1)->ArgName("moving_ratio");

}  // namespace

BENCHMARK_MAIN();
