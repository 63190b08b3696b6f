// Drift resampler quality, side by side with libsamplerate's fastest sinc converter (the
// one it replaced), both driven the way the receive pipeline drives them: 16-bit blocks
// of 480 output frames. For each ratio it prints
//  - THD+N of sines (everything that is not the tone, relative to it), 0 dB = the tone;
//  - the passband: the tone's gain from 20 Hz to 20 kHz relative to 1 kHz;
//  - aliasing: the output power of a tone above the output's Nyquist frequency (it
//    must vanish), and of a tone just below it that folds nowhere;
//  - a sweep from 20 Hz to 23 kHz and a ratio moving by 0.0001 per block: the largest
//    sample-to-sample step of the output minus the input's, which a discontinuity would
//    raise (0 when the join is clean).
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/stream_resampler.h"

namespace {

using vellantro::audio::StreamResampler;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 480;
constexpr std::size_t kSeconds = 4;
constexpr double kAmplitude = 0.5 * 32767.0;

using Convert = std::function<std::size_t(const std::int16_t* in, std::size_t offered,
                                          std::int16_t* out, double ratio, std::size_t& made)>;

// The whole signal through one converter in pipeline-sized calls.
std::vector<double> run(const Convert& convert, const std::vector<std::int16_t>& input,
                        const std::function<double(std::size_t)>& ratioOfBlock) {
    std::vector<double> output;
    std::vector<std::int16_t> block(kBlock);
    std::size_t position = 0;
    for (std::size_t b = 0; position + 2200 < input.size(); ++b) {
        const double ratio = ratioOfBlock(b);
        const auto offer = static_cast<std::size_t>(std::ceil(kBlock / ratio)) + 8;
        std::size_t made = 0;
        position += convert(input.data() + position, offer, block.data(), ratio, made);
        output.insert(output.end(), block.begin(), block.begin() + static_cast<long>(made));
    }
    return output;
}

Convert ours() {
    auto resampler = std::make_shared<StreamResampler>();
    if (resampler->create({1, 1024, 64, 0.5}) != vellantro::audio::ResamplerStatus::Done) {
        std::abort();
    }
    return [resampler](const std::int16_t* in, std::size_t offered, std::int16_t* out, double ratio,
                       std::size_t& made) {
        const auto r = resampler->process(in, offered, out, kBlock, ratio);
        made = r.generated;
        return static_cast<std::size_t>(r.used);
    };
}

Convert libsamplerate() {
    int error = 0;
    std::shared_ptr<SRC_STATE> converter(src_new(SRC_SINC_FASTEST, 1, &error), src_delete);
    auto in = std::make_shared<std::vector<float>>(4096);
    auto out = std::make_shared<std::vector<float>>(kBlock);
    return [=](const std::int16_t* input, std::size_t offered, std::int16_t* output, double ratio,
               std::size_t& made) {
        src_short_to_float_array(input, in->data(), static_cast<int>(offered));
        SRC_DATA data{};
        data.data_in = in->data();
        data.data_out = out->data();
        data.input_frames = static_cast<long>(offered);
        data.output_frames = kBlock;
        data.src_ratio = ratio;
        src_process(converter.get(), &data);
        src_float_to_short_array(out->data(), output, static_cast<int>(data.output_frames_gen));
        made = static_cast<std::size_t>(data.output_frames_gen);
        return static_cast<std::size_t>(data.input_frames_used);
    };
}

std::vector<std::int16_t> sine(double hz) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(kRate) * kSeconds);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<std::int16_t>(
            std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate)));
    }
    return v;
}

struct Fit {
    double toneRms = 0.0;
    double residualRms = 0.0;
};

// Least squares fit of a sine at `hz` (output rate) plus a constant over the middle of
// `y`, past both converters' start-up.
Fit fitTone(const std::vector<double>& y, double hz) {
    const std::size_t from = 4800;
    const std::size_t to = y.size() - 4800;
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    for (std::size_t i = from; i < to; ++i) {
        const double s = std::sin(w * i), c = std::cos(w * i);
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1;
        ys += y[i] * s, yc += y[i] * c, y1 += y[i];
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {ys, yc, y1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double a[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a[i][j] = j == k ? r[i] : m[i][j];
        coef[k] = det(a) / det(m);
    }
    double residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double e = y[i] - (coef[0] * std::sin(w * i) + coef[1] * std::cos(w * i) + coef[2]);
        residual += e * e;
    }
    return {std::hypot(coef[0], coef[1]) / std::sqrt(2.0), std::sqrt(residual / n)};
}

double rms(const std::vector<double>& y) {
    double sum = 0;
    for (std::size_t i = 4800; i + 4800 < y.size(); ++i)
        sum += y[i] * y[i];
    return std::sqrt(sum / static_cast<double>(y.size() - 9600));
}

double db(double x) {
    return 20.0 * std::log10(std::max(x, 1e-12));
}

void report(const char* name, const std::function<Convert()>& make) {
    std::printf("\n%s\n", name);
    const double inputRms = kAmplitude / std::sqrt(2.0);
    for (const double ratio : {1.0, 0.98, 1.02}) {
        auto fixed = [ratio](std::size_t) { return ratio; };
        std::printf("  ratio %.2f  THD+N dB:", ratio);
        for (const double hz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0}) {
            const Fit f = fitTone(run(make(), sine(hz), fixed), hz / ratio);
            std::printf(" %g Hz %.1f;", hz, db(f.residualRms / f.toneRms));
        }
        const double reference = fitTone(run(make(), sine(1000.0), fixed), 1000.0 / ratio).toneRms;
        double low = 0.0, high = -1e9;
        for (const double hz : {20.0, 100.0, 5000.0, 10000.0, 15000.0, 18000.0, 19200.0, 20000.0}) {
            const double g =
                db(fitTone(run(make(), sine(hz), fixed), hz / ratio).toneRms / reference);
            low = std::min(low, g);
            high = std::max(high, g);
        }
        std::printf("\n              passband 20 Hz-20 kHz: %+.3f to %+.3f dB", low, high);
        // Above the output's Nyquist frequency for ratios below 1, inside it otherwise.
        const double above = 0.5 * kRate * std::min(ratio, 1.0) + 200.0;
        std::printf("; %.0f Hz tone out at %.1f dB\n", above,
                    db(rms(run(make(), sine(above), fixed)) / inputRms));
    }
    // A sweep with a moving ratio: the output's largest step against the input's.
    std::vector<std::int16_t> sweep(static_cast<std::size_t>(kRate) * kSeconds);
    double phase = 0.0;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const double hz = 20.0 * std::pow(23000.0 / 20.0, static_cast<double>(i) / sweep.size());
        phase += 2.0 * std::numbers::pi * hz / kRate;
        sweep[i] = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase)));
    }
    auto moving = [](std::size_t b) {
        const double t = static_cast<double>(b % 400) / 200.0;  // 0..2
        return 0.98 + 0.02 * (t < 1.0 ? t : 2.0 - t) * 2.0;
    };
    const auto out = run(make(), sweep, moving);
    double stepIn = 0.0, stepOut = 0.0;
    for (std::size_t i = 1; i < sweep.size() / 4; ++i)  // the low quarter of the sweep
        stepIn = std::max(stepIn, std::abs(double(sweep[i]) - sweep[i - 1]));
    for (std::size_t i = 4800; i < out.size() / 4; ++i)
        stepOut = std::max(stepOut, std::abs(out[i] - out[i - 1]));
    std::printf("  sweep, ratio moving 0.98-1.02: largest step %.0f (input %.0f)\n", stepOut,
                stepIn);
}

}  // namespace

int main() {
    report("polyphase windowed sinc (StreamResampler)", ours);
    report("libsamplerate SRC_SINC_FASTEST", libsamplerate);
    return 0;
}
