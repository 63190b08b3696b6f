// Pitch accuracy of the live shifter on steady sines: for each tone and shift, the
// output frequency error in cents, the share of energy within +-2 % of the target
// frequency and the level change, all measured once the shifted signal is heard alone.
// Prints a Markdown table; the run is deterministic.
#include <cmath>
#include <complex>
#include <cstdio>
#include <span>
#include <vector>

#include "dsp/pitch_shifter.h"
#include "dsp/real_fft.h"

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586476925;
constexpr std::size_t kPeriod = 480;
constexpr std::size_t kTotalSamples = 5 * 48000;
constexpr std::size_t kPauseSamples = 12000;
constexpr std::size_t kMeasureFrom = 72000;  // 1.5 s: past latency, warm-up and crossfade
constexpr std::size_t kFftSize = 131072;     // 2.7 s, 0.37 Hz bins

struct Result {
    double centsError;
    double inBandShare;
    double levelDb;
};

double zeroCrossingHz(const std::vector<double>& v, std::size_t begin, std::size_t end) {
    double first = -1.0, last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t n = begin + 1; n < end; ++n) {
        if (v[n - 1] < 0.0 && v[n] >= 0.0) {
            const double t = static_cast<double>(n - 1) + v[n - 1] / (v[n - 1] - v[n]);
            if (crossings == 0) {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) * kSampleRate / (last - first);
}

Result measure(double hz, double semitones) {
    vellantro::dsp::PitchShifter shifter;
    shifter.configure(3072, 768, true);
    shifter.setShift(semitones, 0.0);
    std::vector<double> input(kTotalSamples), output(kTotalSamples);
    // A quarter second of silence first: the shifter takes its delay in a pause.
    for (std::size_t n = kPauseSamples; n < kTotalSamples; ++n) {
        input[n] = 0.5 * std::sin(kTwoPi * hz * static_cast<double>(n) / kSampleRate);
    }
    for (std::size_t at = 0; at + kPeriod <= kTotalSamples; at += kPeriod) {
        shifter.process(std::span(input).subspan(at, kPeriod),
                        std::span(output).subspan(at, kPeriod));
    }
    const double target = hz * std::exp2(semitones / 12.0);
    const std::size_t end = kMeasureFrom + kFftSize;

    Result r{};
    r.centsError = 1200.0 * std::log2(zeroCrossingHz(output, kMeasureFrom, end) / target);

    vellantro::dsp::RealFft fft;
    fft.configure(kFftSize);
    std::vector<float> frame(kFftSize);
    for (std::size_t n = 0; n < kFftSize; ++n) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(n) / kFftSize);
        frame[n] = static_cast<float>(w * output[kMeasureFrom + n]);
    }
    std::vector<std::complex<float>> spectrum(kFftSize / 2);
    fft.forward(frame.data(), spectrum.data());
    double inBand = 0.0, total = 0.0;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double f = (static_cast<double>(k) + 0.5) * kSampleRate / kFftSize;
        const double p = std::norm(spectrum[k]);
        total += p;
        if (std::fabs(f - target) <= 0.02 * target) {
            inBand += p;
        }
    }
    r.inBandShare = total > 0.0 ? inBand / total : 0.0;

    double inPower = 0.0, outPower = 0.0;
    for (std::size_t n = kMeasureFrom; n < end; ++n) {
        inPower += input[n] * input[n];
        outPower += output[n] * output[n];
    }
    r.levelDb = 10.0 * std::log10(outPower / inPower);
    return r;
}

}  // namespace

int main() {
    const double tones[] = {80.0, 100.0, 150.0, 220.0, 440.0, 1000.0, 4000.0};
    const double shifts[] = {-12.0, -7.0, -3.0, 3.0, 7.0, 12.0};
    std::printf("| tone Hz | shift | target Hz | error cents | energy in +-2 %% | level dB |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (double shift : shifts) {
        for (double hz : tones) {
            const Result r = measure(hz, shift);
            std::printf("| %.0f | %+.0f | %.1f | %+.3f | %.4f %% | %+.2f |\n", hz, shift,
                        hz * std::exp2(shift / 12.0), r.centsError, 100.0 * r.inBandShare,
                        r.levelDb);
        }
    }
    return 0;
}
