// Cost of one cable period: DeviceManager::cableFill(480) through the phone stage with
// the effects on, the shifter engaged and eight sounds playing. Reports the median and
// the 99th percentile of single periods next to Google Benchmark's mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/media_stage.h"
#include "device/device_manager.h"

namespace {

using namespace vellantro;

// A looped tone read from memory, as a decoded sound is: computing a sine per sample here
// would cost more than the whole voice chain and measure the stand-in, not the host.
class LoopSound : public playback::SoundSource {
  public:
    // At 300 Hz and 48000 samples the table holds exactly 300 whole cycles, so the jump from its
    // last sample to its first continues the wave without a click.
    LoopSound() : tone_(48000) {
        for (std::size_t i = 0; i < tone_.size(); ++i) {
            tone_[i] = 0.05f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 *
                                                           static_cast<double>(i) / 48000.0));
        }
    }
    // Fills the whole of out from any position, wrapping as often as needed. With position 47900
    // and 480 frames, the first run copies 100 samples up to the end of the table, and the second
    // copies 380 from its start.
    std::size_t read(std::uint64_t position, std::span<float> out) override {
        std::size_t at = position % tone_.size();
        for (std::size_t done = 0; done < out.size();) {
            const std::size_t run = std::min(out.size() - done, tone_.size() - at);
            std::copy_n(tone_.begin() + static_cast<std::ptrdiff_t>(at), run,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
            done += run;
            at = 0;
        }
        return out.size();
    }
    // Goes with read never coming up short: a sound that neither ends nor runs dry keeps the
    // number of playing sounds the same for the whole run.
    bool finished(std::uint64_t) override { return false; }

  private:
    std::vector<float> tone_;
};

// Describes a machine with one cable and one pair of speakers. The cable's render and capture ends
// share a container ID, which ties them together as one device, while the speakers carry a
// different one.
class BenchEndpoints : public device::EndpointEnumerator {
  public:
    std::vector<device::EndpointInfo> listEndpoints() override {
        device::EndpointInfo render;
        render.flow = device::EndpointFlow::Render;
        render.id = u"cable";
        render.containerId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        render.active = true;
        // Copying render carries the container ID over to the capture end; the speakers below
        // start from the same copy and so must replace it.
        device::EndpointInfo capture = render;
        capture.flow = device::EndpointFlow::Capture;
        capture.id = u"cable-out";
        device::EndpointInfo speakers = render;
        speakers.id = u"speakers";
        speakers.containerId = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        return {render, speakers, capture};
    }
};

// Stands in for an audio device without any thread or callback, so the benchmarks call the fill
// functions themselves. One flag serves for both open and started: start succeeds only after open,
// and close clears it.
class SilentBackend : public device::RenderBackend {
  public:
    bool open(std::u16string_view) override { return open_ = true; }
    bool start() override { return open_; }
    void stop() override {}
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool isStarted() const override { return open_; }

  private:
    bool open_ = false;
};

void BM_CableFillPhoneStage(benchmark::State& state) {
    net::AudioRing ring(net::AudioRing::kHostCapacityFrames);
    audio::ReceivePipeline pipeline;
    // The short circuit matters: reset runs only once configure has succeeded, and a failure of
    // either skips the benchmark before anything is timed.
    if (pipeline.configure(audio::ReceivePipelineConfig{}) != audio::PipelineStatus::Ok ||
        pipeline.reset() != audio::PipelineStatus::Ok) {
        state.SkipWithError("the receive pipeline did not configure");
        return;
    }
    dsp::VoiceChain chain;
    dsp::VoiceParams params;
    // The input tone peaks at 8000 of 32768, about -12 dBFS, so it lies far above this threshold.
    params.gateThresholdDb = -90.0;
    params.effectsOn = 1;
    params.pitchSemitones = 5.0;
    params.formantSemitones = -2.0;
    chain.configure(params);
    playback::Soundboard soundboard;
    // The soundboard gets raw pointers to these sounds. Holding each one through a unique_ptr
    // keeps its address fixed when the vector grows.
    std::vector<std::unique_ptr<LoopSound>> sounds;
    for (unsigned pad = 0; pad < 8; ++pad) {
        sounds.push_back(std::make_unique<LoopSound>());
        playback::SoundSettings settings;
        settings.loop = true;
        soundboard.play(
            soundboard.addSound(playback::makePadId(0, pad), sounds.back().get(), settings, 0));
    }
    audio::MediaStage phone(ring, pipeline, chain, soundboard);
    audio::MediaStage pc(ring, pipeline, chain, soundboard);
    BenchEndpoints enumerator;
    SilentBackend cable;
    device::DeviceManager manager;
    // The members are given by position: enumerator, cable backend, monitor backend, phone input,
    // PC input. The null means this benchmark has no monitor output.
    manager.configure({&enumerator, &cable, nullptr, &phone, &pc});
    manager.refresh();
    // Element 0 of the list is the cable's render end, so the key holds the container ID that both
    // cable ends share.
    manager.select(device::CableKey{"", enumerator.listEndpoints()[0].containerId});
    manager.setVoiceRouting(true);
    manager.start();

    std::vector<std::int16_t> block(480);
    std::uint64_t index = 0;
    std::vector<float> out(480);
    std::vector<double> periodsNs;
    periodsNs.reserve(1 << 20);
    // Each iteration supplies 480 new samples and asks for 480, so input and output keep pace.
    // Google Benchmark's own mean covers this whole body, including the sine synthesis, the ring
    // write and the pump; the separate clock readings cover cableFill alone.
    for (auto _ : state) {
        for (std::int16_t& s : block) {
            // The index runs on across iterations, so the tone stays continuous from one block to
            // the next.
            s = static_cast<std::int16_t>(
                8000.0 *
                std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(index++) / 48000.0));
        }
        ring.write(block.data(), block.size());
        phone.pump();
        const auto begin = std::chrono::steady_clock::now();
        device::DeviceManager::cableFill(&manager, out);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        // Stopping at the reserved capacity, at least 1048576 entries, means push_back never
        // reallocates during the run. Later periods still execute but are left out of the
        // percentiles.
        if (periodsNs.size() < periodsNs.capacity()) {
            periodsNs.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        }
    }
    // The percentiles are read by index, which needs sorted data. With 1000 periods the median is
    // element 500 and the 99th percentile element 990; both indexes stay below the size for any
    // non-empty list.
    std::sort(periodsNs.begin(), periodsNs.end());
    if (!periodsNs.empty()) {
        state.counters["median_us"] = periodsNs[periodsNs.size() / 2] / 1000.0;
        state.counters["p99_us"] = periodsNs[periodsNs.size() * 99 / 100] / 1000.0;
        // 480 frames at 48 kHz last 10 ms, or 10'000'000 ns. A median of 200'000 ns would
        // therefore show as 2 percent.
        state.counters["period_budget_pct"] =
            100.0 * periodsNs[periodsNs.size() / 2] / 10'000'000.0;
    }
    state.counters["shortfalls"] = static_cast<double>(manager.voiceShortfalls());
    manager.stop();
}
BENCHMARK(BM_CableFillPhoneStage)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// Times a cable fill and a monitor fill together, with inputs that only write a constant, so the
// figure reflects the manager's own work and not the voice chain.
void BM_MonitorFill(benchmark::State& state) {
    BenchEndpoints enumerator;
    SilentBackend cable;
    SilentBackend monitor;
    // Always running and always delivering the full block, so the manager never meets a short read
    // from either input.
    class Constant : public device::VoiceInput {
      public:
        bool start() override { return true; }
        void stop() override {}
        bool isRunning() const override { return true; }
        std::uint64_t read(std::span<float> out) override {
            std::fill(out.begin(), out.end(), 0.1f);
            return out.size();
        }
    } phone, pc;
    device::DeviceManager manager;
    manager.configure({&enumerator, &cable, &monitor, &phone, &pc});
    manager.refresh();
    manager.select(device::CableKey{"", enumerator.listEndpoints()[0].containerId});
    manager.setVoiceRouting(true);
    manager.start();
    manager.setMonitoring(true);
    std::vector<float> out(480);
    for (auto _ : state) {
        device::DeviceManager::cableFill(&manager, out);
        device::DeviceManager::monitorFill(&manager, out);
        benchmark::DoNotOptimize(out.data());
    }
    manager.stop();
}
BENCHMARK(BM_MonitorFill)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
