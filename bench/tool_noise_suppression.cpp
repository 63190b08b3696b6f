// Noise suppression quality on made fixtures: speech files (48 kHz mono s16le, from
// bench/make_noise_fixtures.sh) mixed with fan, pink, keyboard and babble noise at 0, 5
// and 10 dB SNR. Prints, per suppressor and case, the segmental SNR improvement, the
// log-spectral distance of clean speech passed through, and the cost per 480-sample
// block. Usage: tool_noise_suppression [--only=NAME] SPEECH.raw [MORE.raw ...]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/noise_suppressor.h"
#include "dsp/real_fft.h"

#ifdef VELLANTRO_BENCH_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

#ifdef VELLANTRO_BENCH_HAVE_WEBRTC_APM
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

// 10 ms at kRate. Signals are cut, flagged as speech, processed and timed in steps of this size,
// and the suppressors below hold buffers laid out for it, so a change here reaches the frame and
// FFT sizes too.
constexpr std::size_t kBlock = 480;
constexpr double kRate = 48000.0;

using Signal = std::vector<double>;

// Samples are taken in the machine's own byte order, so the s16le input needs a little-endian
// host. A file that cannot be opened gives an empty signal, and an odd last byte is dropped
// because the two-byte read fails.
Signal readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::int16_t> s;
    std::int16_t v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) {
        s.push_back(v);
    }
    Signal out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out[i] = s[i] / 32768.0;
    }
    // The integer division comes first, so the length rounds down to whole blocks: 1000 samples
    // become 2 * 480 = 960. runThrough handles whole blocks only and would leave a shorter tail as
    // zeros in its output.
    out.resize(out.size() / kBlock * kBlock);
    return out;
}

// The sum of squares, not the mean, so two results compare directly only for equal n. A range that
// runs past the end is cut short there.
double energy(const Signal& x, std::size_t from, std::size_t n) {
    double e = 0;
    for (std::size_t i = from; i < from + n && i < x.size(); ++i) {
        e += x[i] * x[i];
    }
    return e;
}

// Frames whose clean energy is within 35 dB of the loudest frame count as speech.
std::vector<bool> speechFrames(const Signal& clean) {
    const std::size_t frames = clean.size() / kBlock;
    double peak = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        peak = std::max(peak, energy(clean, f * kBlock, kBlock));
    }
    std::vector<bool> speech(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        // 35 dB in energy is a factor of 10^-3.5, about 0.0003. The comparison is strict, so a
        // silent signal, with a peak of 0, has no speech frames.
        speech[f] = energy(clean, f * kBlock, kBlock) > peak * std::pow(10.0, -3.5);
    }
    return speech;
}

// The level of each kind is arbitrary, since mix scales the noise to the wanted SNR afterwards. A
// seed repeats the same noise within one build, but the standard does not fix the algorithm of the
// distributions, so another standard library may give other samples. A name that matches none of
// the first three kinds gives babble.
Signal makeNoise(const std::string& kind, std::size_t n, const std::vector<Signal>& others,
                 std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    Signal out(n, 0.0);
    if (kind == "pink") {
        double b[7] = {};
        for (double& o : out) {  // Kellet's filter over white noise
            const double w = g(rng);
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            o = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            // Stored after the sum above has read b[6], so each output sample takes this term from
            // the previous white sample. Moving the line up would remove that one-sample delay.
            b[6] = w * 0.115926;
        }
    } else if (kind == "fan") {
        double lp = 0;
        for (std::size_t i = 0; i < n; ++i) {  // low-passed rush plus a blade tone
            // One-pole low-pass: each step closes 5 % of the gap to the new white sample, which
            // puts the corner near 390 Hz at 48 kHz.
            lp += 0.05 * (g(rng) - lp);
            const double t = i / kRate;
            out[i] = 4.0 * lp + 0.3 * std::sin(2 * std::numbers::pi * 120 * t) +
                     0.15 * std::sin(2 * std::numbers::pi * 240 * t) + 0.1 * g(rng);
        }
    } else if (kind == "keyboard") {
        // Key strokes start 62.5 to 250 ms apart. Each lasts at most 1200 samples (25 ms), less
        // than the smallest gap, so strokes never overlap, and by its end the envelope has fallen
        // to about exp(-8), or 0.0003.
        std::uniform_int_distribution<std::size_t> gap(3000, 12000);
        for (std::size_t at = gap(rng); at < n; at += gap(rng)) {
            for (std::size_t k = 0; k < 1200 && at + k < n; ++k) {
                out[at + k] += g(rng) * std::exp(-static_cast<double>(k) / 150.0);
            }
        }
    } else {  // babble: the other speakers, shifted, summed
        for (std::size_t s = 0; s < others.size(); ++s) {
            const Signal& o = others[s];
            // Each speaker starts 17011 samples (about 354 ms) further in than the one before,
            // wrapped to its own length. The max keeps the modulo from dividing by zero for an
            // empty signal, which the loop below then skips.
            const std::size_t shift = (s * 17011) % std::max<std::size_t>(o.size(), 1);
            for (std::size_t i = 0; i < n && !o.empty(); ++i) {
                // Reading wraps around, so a speaker shorter than n repeats until the noise is
                // full.
                out[i] += o[(i + shift) % o.size()];
            }
        }
    }
    return out;
}

// Scales the noise so that the SNR holds over the speech frames alone; pauses in the speech
// therefore do not lower the noise level. The scaled noise is still added everywhere, pauses
// included.
Signal mix(const Signal& clean, const Signal& noise, double snrDb,
           const std::vector<bool>& speech) {
    double es = 0, en = 0;
    for (std::size_t f = 0; f < speech.size(); ++f) {
        if (speech[f]) {
            es += energy(clean, f * kBlock, kBlock);
            en += energy(noise, f * kBlock, kBlock);
        }
    }
    // The square root turns the energy ratio into an amplitude factor. With equal energies, 0 dB
    // gives a scale of 1 and 10 dB gives sqrt(1 / 10), about 0.316.
    const double scale = std::sqrt(es / (en * std::pow(10.0, snrDb / 10.0)));
    Signal out(clean.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = clean[i] + scale * noise[i];
    }
    return out;
}

// One block in place; the second block is the clean speech under it, which only the
// ideal reference may look at.
using Process = std::function<void(float*, const float*)>;

struct Run {
    // As long as the input and not realigned: the delay of the suppressor is still in it, and
    // callers measure it with delayOf before they compare.
    Signal out;
    double meanUs = 0;
    double p99Us = 0;
};

// Feeds the signal block by block, in order, through one Process, whose state carries over from
// block to block. The clean signal must be at least as long as the input and aligned with it
// sample for sample.
Run runThrough(const Process& process, const Signal& in, const Signal& clean) {
    Run r;
    r.out.resize(in.size());
    std::vector<double> times;
    std::vector<float> block(kBlock);
    std::vector<float> cleanBlock(kBlock);
    for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            block[i] = static_cast<float>(in[at + i]);
            cleanBlock[i] = static_cast<float>(clean[at + i]);
        }
        // Only the call itself lies between the two clock readings; the conversions between double
        // and float stay outside the measured time.
        const auto t0 = std::chrono::steady_clock::now();
        process(block.data(), cleanBlock.data());
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
        for (std::size_t i = 0; i < kBlock; ++i) {
            r.out[at + i] = block[i];
        }
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    r.meanUs = sum / times.size();
    // Needs the sort above. With 1000 blocks this is index 990, so nine blocks took at least as
    // long as the one reported.
    r.p99Us = times[times.size() * 99 / 100];
    return r;
}

// The processed signal's delay against the clean one, by cross-correlation.
std::size_t delayOf(const Signal& clean, const Signal& out) {
    std::size_t best = 0;
    double bestC = -1e300;
    // Tries lags up to 2048 samples, about 43 ms, and only those where the output is later than
    // the clean signal. A suppressor with a longer delay would need a wider range.
    for (std::size_t d = 0; d <= 2048; d += 1) {
        double c = 0;
        // Every seventh clean sample enters the sum, which cuts the work to a seventh while the
        // lag is still resolved to one sample.
        for (std::size_t i = 0; i + d < out.size(); i += 7) {
            c += clean[i] * out[i + d];
        }
        // The strict comparison keeps the smallest lag on a tie, so a silent output gives 0.
        if (c > bestC) {
            bestC = c;
            best = d;
        }
    }
    return best;
}

// Takes the SNR of each speech frame in dB and averages those values, so a quiet frame weighs as
// much as a loud one. The error is whatever differs from the clean signal: remaining noise as well
// as damage to the speech. It returns 0 when no frame could be measured.
double segmentalSnr(const Signal& clean, const Signal& x, std::size_t delay,
                    const std::vector<bool>& speech) {
    double sum = 0;
    int count = 0;
    for (std::size_t f = 0; f < speech.size(); ++f) {
        // The matching samples in x lie `delay` later, so frames at the end whose counterpart
        // would run past x are left out. With a delay of 480 that is the last frame.
        if (!speech[f] || (f + 1) * kBlock + delay > x.size()) {
            continue;
        }
        double es = 0, ee = 0;
        for (std::size_t i = f * kBlock; i < (f + 1) * kBlock; ++i) {
            const double e = x[i + delay] - clean[i];
            es += clean[i] * clean[i];
            ee += e * e;
        }
        // The clamp keeps single frames from dominating the mean. A perfect frame has an error of
        // 0; the 1e-20 keeps the quotient finite and the clamp then counts the frame as 35 dB.
        sum += std::clamp(10.0 * std::log10(es / std::max(ee, 1e-20)), -10.0, 35.0);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

// Mean log-spectral distance (dB) over speech frames: 512-point Hann-windowed frames
// every 30 ms, bands up to 8 kHz, both spectra floored 50 dB below the clean signal's
// strongest band so that bands without speech energy do not count.
double logSpectralDistance(const Signal& clean, const Signal& x, std::size_t delay,
                           const std::vector<bool>& speech) {
    constexpr std::size_t kN = 512;
    // Integer arithmetic: 512 * 8000 / 48000 gives 85. Bins are 93.75 Hz apart and the loops run
    // from 1 to 84, so DC is left out and the highest bin lies at 7875 Hz.
    constexpr std::size_t kBins = kN * 8000 / 48000;
    constexpr double kRangeDb = 50.0;
    std::vector<double> window(kN);
    for (std::size_t i = 0; i < kN; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kN);
    }
    // A direct DFT sum over the wanted bins, returned as power. Entry 0 stays 0 and is not read by
    // the distance below, though the search for the peak passes over it.
    auto spectrum = [&](const Signal& s, std::size_t at) {
        std::vector<double> p(kBins);
        for (std::size_t k = 1; k < kBins; ++k) {
            std::complex<double> acc = 0;
            for (std::size_t i = 0; i < kN; ++i) {
                acc += s[at + i] * window[i] * std::polar(1.0, -2 * std::numbers::pi * k * i / kN);
            }
            p[k] = std::norm(acc);
        }
        return p;
    };
    std::vector<std::vector<double>> pc, px;
    double peak = 0;
    for (std::size_t f = 0; f < speech.size(); f += 3) {
        const std::size_t at = f * kBlock;
        // The window of 512 samples reaches 32 past its own block, so the check uses kN and not
        // kBlock. As both signals have the same length, it bounds the read from the clean one too.
        if (!speech[f] || at + kN + delay > x.size()) {
            continue;
        }
        pc.push_back(spectrum(clean, at));
        px.push_back(spectrum(x, at + delay));
        peak = std::max(peak, *std::max_element(pc.back().begin(), pc.back().end()));
    }
    // The floor depends on the strongest bin of the whole clean signal, so the spectra are
    // collected first and compared in a second pass. The lower limit of 1e-30 keeps the logarithms
    // finite when the peak is 0.
    const double floor = std::max(peak * std::pow(10.0, -kRangeDb / 10.0), 1e-30);
    double sum = 0;
    for (std::size_t f = 0; f < pc.size(); ++f) {
        double d = 0;
        for (std::size_t k = 1; k < kBins; ++k) {
            const double l =
                10.0 * std::log10(std::max(px[f][k], floor) / std::max(pc[f][k], floor));
            d += l * l;
        }
        // Root mean square over the 84 bins of a frame; the frames are then averaged with equal
        // weight.
        sum += std::sqrt(d / (kBins - 1));
    }
    return pc.empty() ? 0.0 : sum / static_cast<double>(pc.size());
}

#ifdef VELLANTRO_BENCH_HAVE_SPEEXDSP
// The speech DSP library's preprocessor, denoising only, on 16-bit samples: the packaged
// suppressor the product's own is measured against.
class LibrarySuppressor {
  public:
    explicit LibrarySuppressor(int attenuationDb)
        : state_(speex_preprocess_state_init(static_cast<int>(kBlock), static_cast<int>(kRate))),
          pcm_(kBlock) {
        int on = 1;
        int off = 0;
        // The library takes the maximum attenuation as a negative number of dB, hence the sign
        // change.
        int suppressDb = -attenuationDb;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
    }
    ~LibrarySuppressor() { speex_preprocess_state_destroy(state_); }
    // The object owns the raw state pointer and destroys it, so a copy would destroy the same
    // state twice.
    LibrarySuppressor(const LibrarySuppressor&) = delete;
    LibrarySuppressor& operator=(const LibrarySuppressor&) = delete;

    void process(float* block) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            // Clamping before the scaling keeps the result within ±32767, inside the 16-bit range.
            // The way back divides by the same 32767, so the round trip changes the level by
            // rounding only.
            pcm_[i] =
                static_cast<std::int16_t>(std::lrint(std::clamp(block[i], -1.0f, 1.0f) * 32767.0f));
        }
        speex_preprocess_run(state_, pcm_.data());
        for (std::size_t i = 0; i < kBlock; ++i) {
            block[i] = static_cast<float>(pcm_[i]) / 32767.0f;
        }
    }

  private:
    SpeexPreprocessState* state_;
    std::vector<std::int16_t> pcm_;
};
#endif

// The ceiling of gain-based suppression on these fixtures: the Wiener gain computed from
// the true speech and noise spectra, on frames of `frame` samples every 10 ms (the
// product's are 960). No real suppressor knows them.
class IdealGain {
  public:
    // The frame must be a whole number of blocks and at least two, because the overlap buffer
    // holds frame - kBlock samples and process moves a full block out of it. fftSize must not be
    // smaller than the frame; what lies beyond the frame is zero padding.
    IdealGain(std::size_t frame, std::size_t fftSize)
        : frame_(frame),
          fftSize_(fftSize),
          window_(frame),
          noisy_(frame),
          clean_(frame),
          overlap_(frame - kBlock) {
        fft_.configure(fftSize_);
        // Square-root Hann at both ends: its square sums to frame / (2 * kBlock) over
        // frames kBlock apart, undone in the overlap-add.
        for (std::size_t n = 0; n < frame_; ++n) {
            window_[n] = static_cast<float>(std::sin(std::numbers::pi * n / frame_));
        }
        // Undoes two gains at once: the summed squared window, frame / (2 * kBlock), and the
        // factor fftSize_ of the transform pair. For a frame of 1440 the window sum is 1.5, so the
        // scale is 1 / (1.5 * 2048).
        scale_ = 2.0f * kBlock / static_cast<float>(frame_ * fftSize_);
    }

    void process(float* block, const float* clean) {
        // Both histories move one block to the left and take the new block at the end. They must
        // move together, since the noise is found as the difference of their spectra.
        std::copy(noisy_.begin() + kBlock, noisy_.end(), noisy_.begin());
        std::copy(clean_.begin() + kBlock, clean_.end(), clean_.begin());
        std::copy_n(block, kBlock, noisy_.end() - kBlock);
        std::copy_n(clean, kBlock, clean_.end() - kBlock);
        std::vector<float> x(fftSize_, 0.0f), c(fftSize_, 0.0f);
        for (std::size_t n = 0; n < frame_; ++n) {
            x[n] = noisy_[n] * window_[n];
            c[n] = clean_[n] * window_[n];
        }
        std::vector<std::complex<float>> sx(fftSize_ / 2), sc(fftSize_ / 2);
        fft_.forward(x.data(), sx.data());
        fft_.forward(c.data(), sc.data());
        for (std::size_t k = 0; k < fftSize_ / 2; ++k) {
            const double speech = std::norm(sc[k]);
            // The transform is linear and both frames carry the same window, so the difference of
            // the spectra is the spectrum of the added noise.
            const double noise = std::norm(sx[k] - sc[k]);
            // A bin with speech power 9 and noise power 1 is scaled by 0.9, and its phase stays
            // that of the noisy signal. The 1e-30 turns 0 / 0 in an empty bin into a gain of 0.
            sx[k] *= static_cast<float>(speech / (speech + noise + 1e-30));
        }
        fft_.inverse(sx.data(), x.data());
        const std::size_t tail = overlap_.size();
        // The first `tail` samples of the frame land on sums left by earlier frames. After that
        // the oldest block has received its last contribution and can go out, which makes the
        // output frame - kBlock samples late: 960 for a frame of 1440.
        for (std::size_t n = 0; n < tail; ++n) {
            overlap_[n] += x[n] * window_[n] * scale_;
        }
        std::copy_n(overlap_.begin(), kBlock, block);
        std::copy(overlap_.begin() + kBlock, overlap_.end(), overlap_.begin());
        for (std::size_t n = 0; n < kBlock; ++n) {
            // Assigned, not added: no earlier frame reached this newest block. It has to follow
            // the shift above, or it would overwrite sums still waiting to move down.
            overlap_[tail - kBlock + n] = x[tail + n] * window_[tail + n] * scale_;
        }
    }

  private:
    std::size_t frame_, fftSize_;
    vellantro::dsp::RealFft fft_;
    std::vector<float> window_, noisy_, clean_, overlap_;
    float scale_ = 0.0f;
};

// Between the two: a decision-directed Wiener gain, as a real suppressor computes it, but
// on the true noise spectrum (its periodogram averaged over about 0.5 s) and with the
// product's floor at the default strength. What the gain rule alone can reach here when
// the noise is tracked perfectly.
class KnownNoise {
  public:
    // The floor turns an attenuation in dB into an amplitude factor, so 20 dB would give 0.1. The
    // SNR memory starts at 1, equal speech and noise power, which sets the gain of the first
    // blocks.
    KnownNoise()
        : window_(kFrame),
          noisy_(kFrame),
          clean_(kFrame),
          overlap_(kBlock),
          noise_(kBands),
          lastCleanSnr_(kBands, 1.0),
          floor_(std::pow(10.0, -vellantro::dsp::NoiseSuppressor::attenuationDb(0.5f) / 20.0)) {
        fft_.configure(kFft);
        for (std::size_t n = 0; n < kFrame; ++n) {
            window_[n] = static_cast<float>(std::sin(std::numbers::pi * n / kFrame));
        }
    }

    void process(float* block, const float* clean) {
        constexpr double kDecisionDirected = 0.92;
        constexpr double kNoiseSmoothing = 0.98;
        std::copy(noisy_.begin() + kBlock, noisy_.end(), noisy_.begin());
        std::copy(clean_.begin() + kBlock, clean_.end(), clean_.begin());
        std::copy_n(block, kBlock, noisy_.begin() + kBlock);
        std::copy_n(clean, kBlock, clean_.begin() + kBlock);
        std::vector<float> x(kFft, 0.0f), c(kFft, 0.0f);
        for (std::size_t n = 0; n < kFrame; ++n) {
            x[n] = noisy_[n] * window_[n];
            c[n] = clean_[n] * window_[n];
        }
        std::vector<std::complex<float>> sx(kBands), sc(kBands);
        fft_.forward(x.data(), sx.data());
        fft_.forward(c.data(), sc.data());
        for (std::size_t k = 0; k < kBands; ++k) {
            const double noise = std::norm(sx[k] - sc[k]);
            // Each block moves the estimate by 2 %, a time constant of about 50 blocks or 0.5 s.
            // The first block is taken as it is, since smoothing up from 0 would understate the
            // noise for a while.
            noise_[k] =
                first_ ? noise : kNoiseSmoothing * noise_[k] + (1 - kNoiseSmoothing) * noise;
            const double posteriori = std::norm(sx[k]) / (noise_[k] + 1e-20);
            // Mixes the SNR left by the previous block's gain with what this block shows. With a
            // previous value of 1 and a posteriori of 5 this is 0.92 + 0.08 * 4 = 1.24, for a gain
            // of 1.24 / 2.24 = 0.55 if the floor is lower.
            const double priori = kDecisionDirected * lastCleanSnr_[k] +
                                  (1 - kDecisionDirected) * std::max(posteriori - 1, 0.0);
            const double gain = std::max(priori / (1 + priori), floor_);
            // Kept for the next block, and taken after the floor was applied, so the remembered
            // SNR matches the gain really used. In the example above it is 0.55 squared times 5,
            // about 1.5.
            lastCleanSnr_[k] = gain * gain * posteriori;
            sx[k] *= static_cast<float>(gain);
        }
        first_ = false;
        fft_.inverse(sx.data(), x.data());
        for (std::size_t n = 0; n < kBlock; ++n) {
            // Frames overlap by half, where the squared sine windows add up to 1, so only the FFT
            // size is divided out. The stored half must be read here before the next line replaces
            // it; the output is one block late.
            block[n] = overlap_[n] + x[n] * window_[n] / kFft;
            overlap_[n] = x[n + kBlock] * window_[n + kBlock] / kFft;
        }
    }

  private:
    static constexpr std::size_t kFrame = 2 * kBlock;
    // The next power of two above the 960-sample frame; the remaining 64 inputs stay zero.
    static constexpr std::size_t kFft = 1024;
    static constexpr std::size_t kBands = kFft / 2;
    vellantro::dsp::RealFft fft_;
    std::vector<float> window_, noisy_, clean_, overlap_;
    std::vector<double> noise_, lastCleanSnr_;
    double floor_;
    bool first_ = true;
};

struct Suppressor {
    std::string name;
    std::function<Process()> make;  // a fresh state per run
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--only=NAME] SPEECH.raw [MORE.raw ...]\n", argv[0]);
        return 2;
    }
    std::string only;  // --only=PREFIX runs just the suppressors whose name starts so
    std::vector<Signal> speakers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--only=", 0) == 0) {
            // Without the option the prefix stays empty, which every name starts with, so all
            // suppressors run.
            only = arg.substr(7);
        } else {
            speakers.push_back(readRaw(arg));
        }
    }

    std::vector<Suppressor> suppressors;
    for (const int strength : {50, 100}) {
        suppressors.push_back({"product strength " + std::to_string(strength), [strength] {
                                   // Held by shared_ptr because std::function copies its target:
                                   // copies of the Process then share one state, which lives as
                                   // long as the last of them.
                                   auto ns = std::make_shared<vellantro::dsp::NoiseSuppressor>();
                                   ns->configure(strength / 100.0f);
                                   return Process([ns](float* b, const float*) {
                                       ns->process(std::span<float>(b, kBlock));
                                   });
                               }});
    }
#ifdef VELLANTRO_BENCH_HAVE_SPEEXDSP
    for (const int strength : {50, 100}) {
        suppressors.push_back(
            {"speexdsp strength " + std::to_string(strength), [strength] {
                 // Uses the product's own mapping from strength to attenuation, so rows of equal
                 // strength ask both suppressors for the same maximum reduction.
                 auto ns = std::make_shared<LibrarySuppressor>(
                     vellantro::dsp::NoiseSuppressor::attenuationDb(strength / 100.0f));
                 return Process([ns](float* b, const float*) { ns->process(b); });
             }});
    }
#endif
#ifdef VELLANTRO_BENCH_HAVE_WEBRTC_APM
    for (const auto level :
         {webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kVeryHigh}) {
        suppressors.push_back(
            {std::string("webrtc apm ") +
                 (level == webrtc::NoiseSuppression::kModerate ? "moderate" : "very high"),
             [level] {
                 std::shared_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
                 apm->noise_suppression()->set_level(level);
                 apm->noise_suppression()->Enable(true);
                 return Process([apm](float* b, const float*) {
                     const webrtc::StreamConfig config(48000, 1);
                     float* channels[1] = {b};
                     // Source and destination are the same channel array, so the block is
                     // processed in place. The API works on 10 ms chunks, which at 48 kHz mono is
                     // exactly kBlock.
                     apm->ProcessStream(channels, config, config, channels);
                 });
             }});
    }
#endif

    suppressors.push_back({"known noise (decision-dir.)", [] {
                               auto known = std::make_shared<KnownNoise>();
                               return Process(
                                   [known](float* b, const float* c) { known->process(b, c); });
                           }});
    for (const std::size_t ms : {20, 30, 40}) {
        suppressors.push_back(
            {"ideal gain " + std::to_string(ms) + " ms (knows speech)", [ms] {
                 // 48 samples per ms: 20, 30 and 40 ms give 960, 1440 and 1920, or two, three and
                 // four blocks. The FFT size is the smallest power of two that holds the frame.
                 const std::size_t frame = ms * 48;
                 auto ideal = std::make_shared<IdealGain>(frame, frame <= 960 ? 1024 : 2048);
                 return Process([ideal](float* b, const float* c) { ideal->process(b, c); });
             }});
    }

    std::printf("%-26s %-9s %6s %9s %9s %8s %9s %9s\n", "suppressor", "noise", "in dB", "segSNR in",
                "segSNR out", "gain", "mean us", "p99 us");
    for (const Suppressor& s : suppressors) {
        if (s.name.rfind(only, 0) != 0) {
            continue;
        }
        double lsd = 0;
        for (const Signal& clean : speakers) {
            const std::vector<bool> speech = speechFrames(clean);
            // Clean speech is both input and reference here, so the distance shows only what the
            // suppressor does to speech with no noise to remove.
            const Run r = runThrough(s.make(), clean, clean);
            lsd += logSpectralDistance(clean, r.out, delayOf(clean, r.out), speech);
        }
        for (const char* noise : {"fan", "pink", "keyboard", "babble"}) {
            for (const double snr : {0.0, 5.0, 10.0}) {
                double in = 0, out = 0, mean = 0, p99 = 0;
                for (std::size_t k = 0; k < speakers.size(); ++k) {
                    const Signal& clean = speakers[k];
                    // The speaker under test is left out of the babble; otherwise the noise would
                    // contain the very speech it is measured against.
                    std::vector<Signal> others;
                    for (std::size_t o = 0; o < speakers.size(); ++o) {
                        if (o != k) {
                            others.push_back(speakers[o]);
                        }
                    }
                    const std::vector<bool> speech = speechFrames(clean);
                    // The seed depends on the speaker alone, so every suppressor and every SNR
                    // meets the same noise for that speaker and the rows can be compared.
                    const Signal noisy =
                        mix(clean, makeNoise(noise, clean.size(), others, 7 + k), snr, speech);
                    const Run r = runThrough(s.make(), noisy, clean);
                    // Measured anew for each run, on the processed signal. The unprocessed mixture
                    // has no delay and is scored with 0.
                    const std::size_t d = delayOf(clean, r.out);
                    in += segmentalSnr(clean, noisy, 0, speech);
                    out += segmentalSnr(clean, r.out, d, speech);
                    mean += r.meanUs;
                    // The worst speaker's p99 is kept, while the mean time and both SNRs are
                    // averaged over the speakers below.
                    p99 = std::max(p99, r.p99Us);
                }
                const double n = static_cast<double>(speakers.size());
                std::printf("%-26s %-9s %6.0f %9.2f %10.2f %8.2f %9.1f %9.1f\n", s.name.c_str(),
                            noise, snr, in / n, out / n, (out - in) / n, mean / n, p99);
            }
        }
        std::printf("%-26s clean speech log-spectral distance %.2f dB\n", s.name.c_str(),
                    lsd / static_cast<double>(speakers.size()));
    }
    return 0;
}
