// FFT cost per transform: our mixed-radix complex FFT and half-bin real transform for
// the lengths the transform-length rule produces, with FFTW (single precision,
// FFTW_MEASURE) in the same run when it is available. Benchmark only.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/real_fft.h"
#include "dsp/simd_level.h"

#ifdef VELLANTRO_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using vellantro::dsp::Fft;
using vellantro::dsp::RealFft;
using vellantro::dsp::SimdLevel;

// The vector level is the benchmark's second argument; without one, the best level.
bool pickLevel(benchmark::State& state, SimdLevel& level) {
    // The second argument is read unconditionally, so every registration using this function must
    // pass one. -1 picks the best level; 0, 1 and 2 are cast straight to the enumeration.
    level = state.range(1) < 0 ? vellantro::dsp::bestSimdLevel()
                               : static_cast<SimdLevel>(state.range(1));
    // Relies on the enumerators being ordered from the least to the most capable level. The caller
    // must return on false, before its timing loop, so that unsupported instructions are not run.
    if (level > vellantro::dsp::bestSimdLevel()) {
        state.SkipWithError("the processor lacks this vector level");
        return false;
    }
    return true;
}

// The fixed seed makes runs repeatable. It also means that two calls with the same n return
// identical vectors, as for re and im in complexFft.
std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// Shared body of both complex directions. Real and imaginary parts are in separate arrays, and the
// output arrays are distinct from the inputs, so every iteration transforms the same data.
void complexFft(benchmark::State& state, bool inverse) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Fft fft;
    SimdLevel level;
    if (!pickLevel(state, level)) {
        return;
    }
    if (!fft.configure(n)) {
        state.SkipWithError("unsupported length");
        return;
    }
    fft.useSimdLevel(level);
    const std::vector<float> re = noise(n), im = noise(n);
    std::vector<float> outRe(n), outIm(n);
    for (auto _ : state) {
        if (inverse) {
            fft.inverse(re.data(), im.data(), outRe.data(), outIm.data());
        } else {
            fft.forward(re.data(), im.data(), outRe.data(), outIm.data());
        }
        benchmark::DoNotOptimize(outRe.data());
        // Together with the escaped pointer above, this makes the compiler treat the results as
        // observed, so it cannot drop the transform.
        benchmark::ClobberMemory();
    }
}

// Shared body of both real directions, with the same setup and skip conditions as complexFft.
void realFft(benchmark::State& state, bool inverse) {
    const auto n = static_cast<std::size_t>(state.range(0));
    RealFft fft;
    SimdLevel level;
    if (!pickLevel(state, level)) {
        return;
    }
    if (!fft.configure(n)) {
        state.SkipWithError("unsupported length");
        return;
    }
    fft.useSimdLevel(level);
    const std::vector<float> x = noise(n);
    // With frequencies offset by half a bin there is no separate DC or Nyquist value, so n real
    // samples give n / 2 complex ones: 1536 for 3072.
    std::vector<std::complex<float>> spectrum(n / 2);
    // Run once untimed so that the inverse case starts from the spectrum of real noise instead of
    // zeros.
    fft.forward(x.data(), spectrum.data());
    std::vector<float> y(n);
    for (auto _ : state) {
        if (inverse) {
            fft.inverse(spectrum.data(), y.data());
            benchmark::DoNotOptimize(y.data());
        } else {
            fft.forward(x.data(), spectrum.data());
            benchmark::DoNotOptimize(spectrum.data());
        }
        benchmark::ClobberMemory();
    }
}

void BM_ComplexForward(benchmark::State& state) {
    complexFft(state, false);
}
void BM_ComplexInverse(benchmark::State& state) {
    complexFft(state, true);
}
void BM_RealForward(benchmark::State& state) {
    realFft(state, false);
}
void BM_RealInverse(benchmark::State& state) {
    realFft(state, true);
}

// Complex lengths are half the real ones: 512, 640, 768, 1024, 1600->2048, 3072, 4096
// (best level); the lengths the shifter uses also at every level (0 scalar, 1 SSE2,
// 2 AVX2).
BENCHMARK(BM_ComplexForward)
    ->ArgNames({"n", "simd"})
    ->ArgsProduct({{256, 320, 384, 512, 1024, 2048}, {-1}})
    ->ArgsProduct({{1536}, {0, 1, 2}});
BENCHMARK(BM_ComplexInverse)->ArgNames({"n", "simd"})->ArgsProduct({{1536}, {0, 1, 2}});
// The two products add up: six lengths at the best level, then 3072 at three levels, make nine
// runs.
BENCHMARK(BM_RealForward)
    ->ArgNames({"n", "simd"})
    ->ArgsProduct({{512, 640, 768, 1024, 2048, 4096}, {-1}})
    ->ArgsProduct({{3072}, {0, 1, 2}});
BENCHMARK(BM_RealInverse)->ArgNames({"n", "simd"})->ArgsProduct({{3072}, {0, 1, 2}});

#ifdef VELLANTRO_BENCH_HAVE_FFTW
// The FFTW counterpart of complexFft. The sign selects the direction, and the data is interleaved
// as FFTW expects instead of split into two arrays.
void fftwComplex(benchmark::State& state, int sign) {
    const int n = static_cast<int>(state.range(0));
    auto* in = fftwf_alloc_complex(static_cast<std::size_t>(n));
    auto* out = fftwf_alloc_complex(static_cast<std::size_t>(n));
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input
    // must be filled after this call, not before. Planning stays outside the timed loop.
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, sign, FFTW_MEASURE);
    const std::vector<float> re = noise(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        in[i][0] = re[static_cast<std::size_t>(i)];
        in[i][1] = -re[static_cast<std::size_t>(i)];
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // Memory from FFTW's allocator has to go back through fftwf_free, not free or delete.
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void fftwReal(benchmark::State& state, bool inverse) {
    const int n = static_cast<int>(state.range(0));
    float* time = fftwf_alloc_real(static_cast<std::size_t>(n));
    // FFTW's real transform keeps both the DC and the Nyquist bin, hence one element more than n /
    // 2: 1537 for 3072.
    auto* spectrum = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = inverse ? fftwf_plan_dft_c2r_1d(n, spectrum, time, FFTW_MEASURE)
                              : fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_MEASURE);
    // Filled after planning for the same reason as in fftwComplex. Both arrays get values
    // whichever direction is planned, and the one that serves as output is simply overwritten.
    const std::vector<float> x = noise(static_cast<std::size_t>(n));
    std::copy(x.begin(), x.end(), time);
    for (int k = 0; k <= n / 2; ++k) {
        spectrum[k][0] = x[static_cast<std::size_t>(k)];
        spectrum[k][1] = 0.0f;
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(time);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(time);
    fftwf_free(spectrum);
}

void BM_FftwComplexForward(benchmark::State& state) {
    fftwComplex(state, FFTW_FORWARD);
}
// FFTW leaves its backward transform unscaled, so this time includes no division by n.
void BM_FftwComplexInverse(benchmark::State& state) {
    fftwComplex(state, FFTW_BACKWARD);
}
void BM_FftwRealForward(benchmark::State& state) {
    fftwReal(state, false);
}
void BM_FftwRealInverse(benchmark::State& state) {
    fftwReal(state, true);
}

// One argument is enough here, since the FFTW functions read only the length. 1536 and 3072 match
// the lengths that the transforms above run at every vector level, so the rows can be compared
// directly.
BENCHMARK(BM_FftwComplexForward)->Arg(1536);
BENCHMARK(BM_FftwComplexInverse)->Arg(1536);
BENCHMARK(BM_FftwRealForward)->Arg(3072);
BENCHMARK(BM_FftwRealInverse)->Arg(3072);
#endif

}  // namespace

BENCHMARK_MAIN();
