// Whole-file import per format (probe, validation decode, conversion to 48 kHz) of a
// 60 s sound kept in memory, and of a 10-minute MP3 streamed from disk, where the
// import's end is the moment its first second can play. The files come from
// `scripts/make_sound_fixtures.sh DIR` and are found through VELLANTRO_BENCH_SOUNDS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "playback/sound_library.h"

namespace {

namespace fs = std::filesystem;
using vellantro::playback::ImportCode;
using vellantro::playback::kImportModeBudgetBytes;
using vellantro::playback::SoundLibrary;

fs::path benchFile(const char* name) {
    const char* folder = std::getenv("VELLANTRO_BENCH_SOUNDS");
    return fs::path(folder != nullptr ? folder : "/tmp/vellantro-bench-sounds") / name;
}

void importFile(benchmark::State& state, const char* name) {
    const fs::path path = benchFile(name);
    if (!fs::exists(path)) {
        state.SkipWithError(
            "missing file: run scripts/make_sound_fixtures.sh DIR and set "
            "VELLANTRO_BENCH_SOUNDS=DIR");
        return;
    }
    for (auto _ : state) {
        SoundLibrary library(kImportModeBudgetBytes);
        const auto result = library.import(path);
        if (result.code != ImportCode::Ok) {
            state.SkipWithError("import failed");
            return;
        }
        benchmark::DoNotOptimize(result.sound);
    }
    state.SetLabel(name);
}

void BM_ImportWav60s(benchmark::State& state) {
    importFile(state, "bench_60s.wav");
}
void BM_ImportMp360s(benchmark::State& state) {
    importFile(state, "bench_60s.mp3");
}
void BM_ImportOgg60s(benchmark::State& state) {
    importFile(state, "bench_60s.ogg");
}
void BM_ImportMp3Streaming600s(benchmark::State& state) {
    importFile(state, "bench_600s.mp3");
}

BENCHMARK(BM_ImportWav60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImportMp360s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImportOgg60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImportMp3Streaming600s)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
