// Short-time Fourier transform: windows, analysis, overlap-add synthesis.
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>

namespace vellantro::dsp {
namespace {

// Floor for every window-sum entry. readOutput and popOutput divide by the sum with no test for
// zero, so a cleared position gives 0 / 1e-30 = 0 instead of NaN.
constexpr float kEmptyWindowSum = 1e-30f;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    // Each term follows from the last by (x/2)^2 / k^2, so no factorial is formed. The first term
    // at or below 1e-4 ends the sum and is left out. For x = 2 the terms 1, 1, 0.25, 0.0278 and
    // 0.0017 add up to about 2.2795; x = 0 gives exactly 1.
    const double quarterSquare = (x / 2.0) * (x / 2.0);
    double sum = 0.0;
    double term = 1.0;
    for (int k = 1; term > 1e-4; ++k) {
        sum += term;
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
    }
    return sum;
}

}  // namespace

std::size_t Stft::fftSizeFor(std::size_t blockSize) {
    // Works in quarters of the block, rounded up. For 1200 samples n = 300, p grows to 64 and m =
    // 5, giving 1280. For 400 samples n = 100, p = 16 and m = 7, which is raised to 8, giving 512.
    const std::size_t n = (blockSize + 3) / 4;
    std::size_t p = 1;
    while (p < n && p < 16) {
        p *= 2;
    }
    while (8 * p < n) {
        p *= 2;
    }
    std::size_t m = (n + p - 1) / p;
    if (m == 7) {
        m = 8;
    }
    return 4 * m * p;
}

bool Stft::configure(std::size_t inChannels, std::size_t outChannels, std::size_t blockSize,
                     std::size_t inputExtra, std::size_t interval) {
    // Zeroed first, so that a rejected configuration reports a block size of 0.
    blockSize_ = 0;
    if (blockSize < 2 || interval == 0 || inChannels == 0 || outChannels == 0) {
        return false;
    }
    const std::size_t fftSize = fftSizeFor(blockSize);
    if (!fft_.configure(fftSize)) {
        return false;
    }
    blockSize_ = blockSize;
    interval_ = interval;
    fftSize_ = fftSize;
    // The extra samples let analyse reach back: a block ending up to inputExtra samples ago still
    // lies wholly inside the ring.
    inputLength_ = blockSize + inputExtra;
    inputRings_.assign(inChannels, std::vector<float>(inputLength_, 0.0f));
    accumulators_.assign(outChannels, std::vector<float>(blockSize, 0.0f));
    windowSum_.assign(blockSize, 0.0f);
    // analyse indexes the spectra by input channel and synthesise by output channel, so the larger
    // count is needed.
    spectra_.assign(std::max(inChannels, outChannels),
                    std::vector<std::complex<float>>(fftSize / 2));
    timeBuffer_.assign(fftSize, 0.0f);
    // The windows must exist before reset, which builds the window-sum ring from their products.
    buildWindows();
    reset(1.0f);
    return true;
}

void Stft::buildWindows() {
    const double ratio = static_cast<double>(blockSize_) / static_cast<double>(interval_);
    // b is the main lobe's full width in window bins and grows with the overlap. Four blocks deep
    // it is 4 + 8/49 = 4.16, so beta is about 5.74. Without overlap it is exactly 2, so beta is 0
    // and the window flat; the lower bound of 2 keeps the square root real.
    double b = ratio + 8.0 / ((ratio + 3.0) * (ratio + 3.0)) + std::max(0.0, 3.0 - ratio) / 4.0;
    b = std::max(b, 2.0);
    const double beta = 3.14159265358979323846 * std::sqrt(b * b / 4.0 - 1.0);
    // The Kaiser window's first zero lies sqrt(1 + (beta / pi)^2) = b / 2 window bins out.
    mainLobeBands_ = b / 2.0 * static_cast<double>(fftSize_) / static_cast<double>(blockSize_);
    const double norm = besselI0(beta);
    const bool odd = blockSize_ % 2 == 1;
    synthesisWindow_.assign(blockSize_, 0.0f);
    for (std::size_t n = 0; n < blockSize_; ++n) {
        // Both forms put r = 0 exactly on sample blockSize / 2. Length 5 gives -0.8, -0.4, 0, 0.4,
        // 0.8 with the centre at 2; length 4 gives -1, -0.5, 0, 0.5, also at 2.
        const double r =
            (odd ? (2.0 * static_cast<double>(n) + 1.0) : 2.0 * static_cast<double>(n)) /
                static_cast<double>(blockSize_) -
            1.0;
        const double arg = beta * std::sqrt(std::max(0.0, 1.0 - r * r));
        synthesisWindow_[n] = static_cast<float>(besselI0(arg) / norm);
    }
    // Normalise each phase so that overlapping squares at the block spacing sum to 1.
    for (std::size_t q = 0; q < interval_ && q < blockSize_; ++q) {
        double sum = 0.0;
        for (std::size_t n = q; n < blockSize_; n += interval_) {
            sum += static_cast<double>(synthesisWindow_[n]) * synthesisWindow_[n];
        }
        const double scale = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
        for (std::size_t n = q; n < blockSize_; n += interval_) {
            synthesisWindow_[n] = static_cast<float>(synthesisWindow_[n] * scale);
        }
    }
    // Copied after normalising, so the products of the two windows are the squares that sum to 1.
    analysisWindow_ = synthesisWindow_;
    auto peakOf = [this](const std::vector<float>& w) {
        // The search starts at the middle and moves only for a strictly larger value, so a flat
        // window keeps its centre as the peak.
        std::size_t peak = blockSize_ / 2;
        for (std::size_t n = 0; n < blockSize_; ++n) {
            if (w[n] > w[peak]) {
                peak = n;
            }
        }
        return peak;
    };
    analysisPeak_ = peakOf(analysisWindow_);
    synthesisPeak_ = peakOf(synthesisWindow_);
}

void Stft::reset(float prefill) {
    // The modulo matters when inputExtra is 0: the ring is then one block long and the position
    // wraps to 0.
    inputPosition_ = blockSize_ % inputLength_;
    outputPosition_ = 0;
    for (auto& ring : inputRings_) {
        std::fill(ring.begin(), ring.end(), 0.0f);
    }
    for (auto& acc : accumulators_) {
        std::fill(acc.begin(), acc.end(), 0.0f);
    }
    for (auto& spectrum : spectra_) {
        std::fill(spectrum.begin(), spectrum.end(), std::complex<float>(0.0f, 0.0f));
    }
    std::fill(windowSum_.begin(), windowSum_.end(), 0.0f);
    addWindowProducts(0);
    // A block that began one interval earlier has its sample i + interval at position i. Running
    // downwards, each entry adds one that is already complete: with block 8 and interval 2, entry
    // 0 collects products 0, 2, 4 and 6. The test keeps the unsigned difference from wrapping.
    if (blockSize_ > interval_) {
        for (std::size_t i = blockSize_ - interval_; i-- > 0;) {
            windowSum_[i] += windowSum_[i + interval_];
        }
    }
    for (float& w : windowSum_) {
        w = w * prefill + kEmptyWindowSum;
    }
    // Leaves the ring as it stands between two blocks. With prefill 1 the first synthesised block
    // therefore already completes a full window sum.
    moveOutput(interval_);
}

void Stft::writeInput(std::size_t channel, std::size_t offset, std::size_t count,
                      const float* samples) {
    std::vector<float>& ring = inputRings_[channel];
    std::size_t pos = (inputPosition_ + offset) % inputLength_;
    for (std::size_t k = 0; k < count; ++k) {
        ring[pos] = samples[k];
        pos = pos + 1 == inputLength_ ? 0 : pos + 1;
    }
}

void Stft::moveInput(std::size_t count) {
    inputPosition_ = (inputPosition_ + count) % inputLength_;
}

void Stft::analyse(std::size_t channel, std::size_t samplesInPast) {
    const std::vector<float>& ring = inputRings_[channel];
    // Finds the block's first sample; adding inputLength_ before subtracting keeps the unsigned
    // value from wrapping. With block 4, ring 6, write position 1 and no delay, back is 4 and pos
    // is 3, so the block reads 3, 4, 5, then 0.
    const std::size_t back = (samplesInPast + blockSize_) % inputLength_;
    const std::size_t pos = (inputPosition_ + inputLength_ - back) % inputLength_;
    float* __restrict time = timeBuffer_.data();
    const float* __restrict window = analysisWindow_.data();
    const std::size_t peak = analysisPeak_;
    // Block samples [from, to) from src (src[0] is sample `from`). The window's peak
    // becomes time 0; what lies before it wraps to the end of the frame with its sign
    // flipped, as the half-bin transform is anti-periodic. Straight runs, so that the
    // loops vectorise.
    auto windowRun = [&](std::size_t from, std::size_t to, const float* __restrict src) {
        // The clamp covers a run lying wholly before or after the peak: one of the two loops is
        // then empty.
        const std::size_t split = std::clamp(peak, from, to);
        for (std::size_t j = from; j < split; ++j) {
            time[fftSize_ + j - peak] = -(window[j] * src[j - from]);
        }
        for (std::size_t j = split; j < to; ++j) {
            time[j - peak] = window[j] * src[j - from];
        }
    };
    const std::size_t firstRun = std::min(blockSize_, inputLength_ - pos);
    windowRun(0, firstRun, ring.data() + pos);
    windowRun(firstRun, blockSize_, ring.data());
    // The buffer still holds the previous frame, so the gap between the two halves must be
    // cleared. With block 1000, transform 1024 and peak 500 that is 500 to 523.
    std::fill(time + (blockSize_ - peak), time + (fftSize_ - peak), 0.0f);
    fft_.forward(time, spectra_[channel].data());
}

void Stft::addWindowProducts(std::size_t position) {
    // RealFft::inverse returns fftSize times the signal; carrying that factor in the sum lets the
    // output division remove it.
    const float scale = static_cast<float>(fftSize_);
    // Both peaks stand for time 0, so synthesis sample j pairs with analysis sample j - shift.
    // first and last keep that index inside the analysis window.
    const std::ptrdiff_t shift =
        static_cast<std::ptrdiff_t>(synthesisPeak_) - static_cast<std::ptrdiff_t>(analysisPeak_);
    const auto size = static_cast<std::ptrdiff_t>(blockSize_);
    const auto first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, shift));
    const auto last = static_cast<std::size_t>(std::min(size, size + shift));
    const float* __restrict analysis = analysisWindow_.data();
    const float* __restrict synthesis = synthesisWindow_.data();
    float* __restrict sum = windowSum_.data();
    // Window sample j lands at (position + j) of the ring: at most two straight runs.
    auto run = [&](std::size_t from, std::size_t to, float* __restrict dest) {
        for (std::size_t j = from; j < to; ++j) {
            dest[j - from] +=
                analysis[static_cast<std::ptrdiff_t>(j) - shift] * synthesis[j] * scale;
        }
    };
    const std::size_t start = (position + first) % blockSize_;
    // With block 8, position 6 and shift 0, samples 0 and 1 go to 6 and 7, and samples 2 to 7 go
    // to 0 to 5.
    const std::size_t split = std::max(first, std::min(last, first + (blockSize_ - start)));
    run(first, split, sum + start);
    run(split, last, sum);
}

void Stft::synthesise(std::size_t channel) {
    // All channels share one window sum, so channel 0 must be synthesised once per block, and
    // every channel before the output is moved on.
    if (channel == 0) {
        addWindowProducts(outputPosition_);
    }
    float* __restrict y = timeBuffer_.data();
    fft_.inverse(spectra_[channel].data(), y);
    float* __restrict acc = accumulators_[channel].data();
    const float* __restrict w = synthesisWindow_.data();
    const std::size_t peak = synthesisPeak_;
    // Block sample j lands at (read position + j) of the ring: two straight runs, each
    // split where the window's peak (time 0 of the frame) lies.
    auto run = [&](std::size_t from, std::size_t to, float* __restrict dest) {
        const std::size_t split = std::clamp(peak, from, to);
        for (std::size_t j = from; j < split; ++j) {
            // The minus sign undoes the flip that analyse gave to samples before the peak.
            dest[j - from] += -w[j] * y[fftSize_ + j - peak];
        }
        for (std::size_t j = split; j < to; ++j) {
            dest[j - from] += w[j] * y[j - peak];
        }
    };
    const std::size_t firstRun = blockSize_ - outputPosition_;
    run(0, firstRun, acc + outputPosition_);
    run(firstRun, blockSize_, acc);
}

void Stft::readOutput(std::size_t channel, std::size_t offset, std::size_t count,
                      float* dest) const {
    const std::vector<float>& acc = accumulators_[channel];
    std::size_t pos = (outputPosition_ + offset) % blockSize_;
    for (std::size_t k = 0; k < count; ++k) {
        dest[k] = acc[pos] / windowSum_[pos];
        pos = pos + 1 == blockSize_ ? 0 : pos + 1;
    }
}

void Stft::moveOutput(std::size_t count) {
    std::size_t pos = outputPosition_;
    // One turn clears the whole ring, so a longer move needs no more, though the position still
    // advances by the full count.
    for (std::size_t k = 0; k < std::min(count, blockSize_); ++k) {
        for (auto& acc : accumulators_) {
            acc[pos] = 0.0f;
        }
        windowSum_[pos] = kEmptyWindowSum;
        pos = pos + 1 == blockSize_ ? 0 : pos + 1;
    }
    outputPosition_ = (outputPosition_ + count) % blockSize_;
}

void Stft::popOutput(float* const* dest, std::size_t index, std::size_t count) {
    std::size_t pos = outputPosition_;
    while (count > 0) {
        // Each piece stops at the ring's end, so the inner loop runs without a wrap test.
        const std::size_t piece = std::min(count, blockSize_ - pos);
        float* sum = windowSum_.data() + pos;
        for (std::size_t c = 0; c < accumulators_.size(); ++c) {
            float* acc = accumulators_[c].data() + pos;
            float* out = dest[c] + index;
            for (std::size_t k = 0; k < piece; ++k) {
                out[k] = acc[k] / sum[k];
                acc[k] = 0.0f;
            }
        }
        // Refilled only after the last channel has divided by it.
        std::fill_n(sum, piece, kEmptyWindowSum);
        pos = pos + piece == blockSize_ ? 0 : pos + piece;
        index += piece;
        count -= piece;
    }
    outputPosition_ = pos;
}

void Stft::copyInputFrom(const Stft& other) {
    for (std::size_t c = 0; c < inputRings_.size(); ++c) {
        // Writes over the existing storage without resizing, so the other object's rings must not
        // be longer or fewer than these.
        std::copy(other.inputRings_[c].begin(), other.inputRings_[c].end(), inputRings_[c].begin());
    }
    inputPosition_ = other.inputPosition_;
}

void Stft::copyOutputFrom(const Stft& other) {
    for (std::size_t c = 0; c < accumulators_.size(); ++c) {
        std::copy(other.accumulators_[c].begin(), other.accumulators_[c].end(),
                  accumulators_[c].begin());
    }
    // The sums must travel with the accumulators they divide, and the read position with both.
    std::copy(other.windowSum_.begin(), other.windowSum_.end(), windowSum_.begin());
    outputPosition_ = other.outputPosition_;
}

}  // namespace vellantro::dsp
