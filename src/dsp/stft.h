// Short-time Fourier transform under the phase vocoder: an input ring, Kaiser-windowed
// half-bin analysis with the window's peak as time 0, and windowed overlap-add synthesis
// divided by the running sum of window products, so an unchanged spectrum reconstructs
// the input whatever the block spacing. configure() allocates; every other member runs
// on the audio thread without allocating. One thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "dsp/real_fft.h"
#include "dsp/simd_level.h"

namespace vellantro::dsp {

class Stft {
  public:
    // The transform length for a block: at least blockSize, 4 * m * p with p a power of
    // two and m in 1..8 but not 7, so that half of it is 2^k, 3 * 2^k or 5 * 2^k.
    static std::size_t fftSizeFor(std::size_t blockSize);

    // Sizes every buffer, picks the transform length, builds the windows for `interval`
    // and resets with prefill 1. False for blockSize < 2 or interval 0 (left unusable).
    // May throw std::bad_alloc.
    bool configure(std::size_t inChannels, std::size_t outChannels, std::size_t blockSize,
                   std::size_t inputExtra, std::size_t interval);

    // The instruction set of the transforms (see Fft::useSimdLevel).
    void useSimdLevel(SimdLevel level) { fft_.useSimdLevel(level); }

    // Clears input, output and spectra; the window-sum ring is preloaded with `prefill`
    // times what a steady stream of earlier blocks would have left, then one interval of
    // output is moved on.
    void reset(float prefill);

    // Copies into the input ring from (write position + offset), wrapping; the caller
    // then calls moveInput with the number of new samples.
    void writeInput(std::size_t channel, std::size_t offset, std::size_t count,
                    const float* samples);
    void moveInput(std::size_t count);

    // Windows the blockSize input samples ending `samplesInPast` before the write
    // position and transforms them into the channel's spectrum.
    void analyse(std::size_t channel, std::size_t samplesInPast);

    // Inverse-transforms the channel's spectrum and overlap-adds it at the read position;
    // channel 0 also adds the window products to the window-sum ring.
    void synthesise(std::size_t channel);

    // dest[k] = accumulator / window sum at (read position + offset + k), wrapping.
    void readOutput(std::size_t channel, std::size_t offset, std::size_t count, float* dest) const;
    // Clears `count` positions from the read position and advances it.
    void moveOutput(std::size_t count);
    // readOutput of `count` samples per channel into dest[channel] from `index` on, then
    // moveOutput(count). count <= blockSize.
    void popOutput(float* const* dest, std::size_t index, std::size_t count);

    // Copies another, identically configured transform's input ring and write position
    // (copyInputFrom) or its accumulators, window sums and read position (copyOutputFrom).
    void copyInputFrom(const Stft& other);
    void copyOutputFrom(const Stft& other);

    std::complex<float>* spectrum(std::size_t channel) { return spectra_[channel].data(); }
    const std::complex<float>* spectrum(std::size_t channel) const {
        return spectra_[channel].data();
    }

    std::size_t blockSize() const { return blockSize_; }
    std::size_t interval() const { return interval_; }
    std::size_t fftSize() const { return fftSize_; }
    std::size_t bandCount() const { return fftSize_ / 2; }
    std::size_t analysisPeak() const { return analysisPeak_; }
    std::size_t synthesisPeak() const { return synthesisPeak_; }
    // Half-width of the analysis window's main lobe, in bands: a steady sinusoid's energy
    // lies within this distance of its frequency.
    double mainLobeBands() const { return mainLobeBands_; }
    const std::vector<float>& analysisWindow() const { return analysisWindow_; }
    const std::vector<float>& synthesisWindow() const { return synthesisWindow_; }

  private:
    void buildWindows();
    void addWindowProducts(std::size_t position);

    std::size_t blockSize_ = 0;
    std::size_t interval_ = 0;
    std::size_t fftSize_ = 0;
    std::size_t inputLength_ = 0;
    std::vector<float> analysisWindow_;
    std::vector<float> synthesisWindow_;
    std::size_t analysisPeak_ = 0;
    std::size_t synthesisPeak_ = 0;
    double mainLobeBands_ = 0.0;

    std::vector<std::vector<float>> inputRings_;
    std::size_t inputPosition_ = 0;
    std::vector<std::vector<float>> accumulators_;
    std::vector<float> windowSum_;
    std::size_t outputPosition_ = 0;

    std::vector<std::vector<std::complex<float>>> spectra_;
    std::vector<float> timeBuffer_;
    RealFft fft_;
};

}  // namespace vellantro::dsp
