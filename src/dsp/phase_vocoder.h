// Phase-vocoder engine that shifts pitch and formants of a float signal in the frequency
// domain. Every `interval` output samples it analyses the latest `blockSize` inputs,
// builds a new spectrum band by band (peaks and frequency map, optional formant
// reshaping, horizontal prediction and vertical re-prediction) and overlap-adds it.
// configure() allocates; process/seek/reset/flush do not and run on the audio thread.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/phase_vocoder_kernels.h"
#include "dsp/simd_level.h"
#include "dsp/stft.h"

namespace vellantro::dsp {

// With split computation the ~23 steps of a block (two transforms, eight re-prediction
// slices, smoothing sweeps...) are spread over the interval's output samples in
// proportion to what each costs, so the cost of each call stays near its mean; the price
// is one more interval of latency, because a block's result is heard only from the next
// block start on.
class PhaseVocoder {
  public:
    static constexpr std::uint32_t kSeed = 7170403;
    static constexpr std::size_t kMaxChunkSamples = 4096;
    // The fundamental estimate looks at spacings of at most this many bands.
    static constexpr std::size_t kMaxFundamentalLag = 64;

    struct Parameters {
        float pitchRatio = 1.0f;
        // Normalised frequency below which frequencies are multiplied by pitchRatio;
        // above it they are shifted by (pitchRatio - 1) * tonalityLimit.
        float tonalityLimit = 0.5f;
        float formantRatio = 1.0f;
        float formantRatioInverse = 1.0f;
        bool formantCompensation = false;
        // Normalised fundamental for the formant envelope; 0 estimates it instead.
        float formantBaseFreq = 0.0f;
        // The range the estimate searches, normalised: 70 to 450 Hz at 48 kHz.
        float fundamentalLow = 70.0f / 48000.0f;
        float fundamentalHigh = 450.0f / 48000.0f;
    };

    struct SpectralBand {
        std::complex<float> input;
        std::complex<float> prevInput;
        std::complex<float> output;
        float inputEnergy = 0.0f;
    };
    struct MapPoint {
        float inputBin = 0.0f;
        float freqGrad = 1.0f;
    };
    struct Peak {
        float inputBin;
        float outputBin;
    };

    // Read at every block start; change freely between process() calls.
    Parameters parameters;

    // Sizes everything; false for channels 0, blockSize < 2 or interval 0.
    // May throw std::bad_alloc.
    bool configure(std::size_t channels, std::size_t blockSize, std::size_t interval,
                   bool splitComputation);

    // The instruction set of the band loops and transforms (default: the best the
    // processor runs; never above bestSimdLevel()). Every level computes each loop the
    // same within float rounding; with a shift, a band that rounding moves across the
    // peak threshold can make later blocks differ by more.
    void useSimdLevel(SimdLevel level);

    // One pointer per channel. Produces outputCount samples from inputCount new ones
    // (the live shifter passes equal counts). False, with nothing done, when the engine
    // is not configured or a count exceeds kMaxChunkSamples.
    bool process(const float* const* input, std::size_t inputCount, float* const* output,
                 std::size_t outputCount);

    // Primes the input ring with the last blockSize + interval of `samples` (zeros in
    // front when fewer); the next block analyses it as if it had been played at
    // `playbackRate`.
    void seek(const float* const* samples, std::size_t count, float playbackRate);

    // Drops the transform's state and every band's output and previous input.
    void reset();
    // Hands out `count` samples of pending output (at most blockSize), then reset().
    void flush(float* const* output, std::size_t count);

    std::int64_t inputLatency() const;
    std::int64_t outputLatency() const;

    std::size_t channels() const { return channels_; }
    std::size_t blockSize() const { return transform_.blockSize(); }
    std::size_t interval() const { return transform_.interval(); }
    std::size_t fftSize() const { return fftSize_; }
    std::size_t bandCount() const { return bandCount_; }
    const Stft& transform() const { return transform_; }

    // Inspection of the block in progress (tests, diagnostics).
    std::uint64_t stepCount() const { return stepCount_; }
    std::uint64_t step() const { return step_; }
    float timeFactor() const { return timeFactor_; }
    bool inSilence() const { return !silenceFirst_; }
    SpectralBand band(std::size_t channel, std::size_t b) const {
        const std::size_t i = channel * bandCount_ + b;
        return SpectralBand{input_[i], prevInput_[i], output_[i], inputEnergy_[i]};
    }
    const MapPoint& mapPoint(std::size_t b) const { return map_[b]; }
    const std::vector<Peak>& peaks() const { return peaks_; }
    const std::vector<float>& formantEnvelope() const { return formantEnvelope_; }
    float formantBaseBin() const { return formantBaseBin_; }

  private:
    enum class StepKind : std::uint8_t {
        AnalysePrevious,
        CopyPrevious,
        AnalyseCurrent,
        CopyInput,
        Rotate,
        PitchEnergy,
        PitchSmooth,
        PitchPeaks,
        Map,
        FormantEnvelope,
        FormantSmooth,
        FormantReshape,
        Predict,
        Repredict,
        StorePrevious,
        CopyOutput,
        Synthesise,
    };
    struct Step {
        StepKind kind;
        std::uint32_t arg;  // channel, or the re-prediction slice
        // Estimated cost of the block's steps up to and including this one; with split
        // computation a step runs once that share of the interval has been output.
        std::uint32_t dueAt;
    };
    static std::uint32_t stepCost(StepKind kind);

    void startBlock(std::size_t i, const float* const* input, std::size_t inputCount,
                    std::size_t outputCount, std::size_t& inputWritten);
    void writeInput(const float* const* input, std::size_t from, std::size_t to);
    void runStep(const Step& step);
    void smoothEnergy();
    void findPeaks();
    float peakPosition(std::size_t strongest, std::size_t runStart, std::size_t runEnd,
                       float centroid) const;
    void buildMap();
    void identityMap();
    void formantEnvelopeStep();
    void formantSmoothStep();
    void formantReshapeStep();
    float estimateFundamental();
    void predict(std::size_t channel);
    void repredict(std::size_t slice);
    float mapFrequency(float f) const;
    float drawOffset(float t);
    void clearBands();

    std::size_t channels_ = 0;
    bool split_ = false;
    const PhaseVocoderKernels* kernels_ = &phaseVocoderKernelsFor(bestSimdLevel());
    Stft transform_;
    Stft stash_;  // input stash, and the output stash when splitting
    std::size_t fftSize_ = 0;
    std::size_t bandCount_ = 0;
    std::size_t longStep_ = 0;
    float peakLobeBands_ = 0.0f;
    float bandTurn_ = 0.0f;

    // Per channel and band, indexed channel * bandCount_ + band; one array per field so
    // that the band sweeps read contiguous memory.
    std::vector<std::complex<float>> input_;
    std::vector<std::complex<float>> prevInput_;
    std::vector<std::complex<float>> output_;
    std::vector<float> inputEnergy_;
    std::vector<float> predictionEnergy_;
    std::vector<std::complex<float>> predictionInput_;
    std::vector<MapPoint> map_;
    // Per band, the turn a sinusoid at the band's centre makes in one interval.
    std::vector<std::complex<float>> centreTurn_;
    // Re-prediction factors predicted input x conj(input one / longStep bands lower), and
    // the terms of the upper neighbours.
    std::vector<std::complex<float>> nearFactor_;
    std::vector<std::complex<float>> farFactor_;
    std::vector<std::complex<float>> upperTerms_;
    std::vector<float> energySum_;
    std::vector<std::uint64_t> aboveSmoothed_;  // a bit per band: energy above smoothed
    std::vector<float> smoothedEnergy_;
    std::vector<float> formantEnvelope_;
    std::vector<float> formantGain_;
    std::vector<float> fundamentalMagnitude_;
    std::vector<Peak> peaks_;
    float smoothingState_ = 0.0f;
    float smoothedPeakEnergy_ = 0.0f;
    float smoothedPeakBin_ = 0.0f;
    float formantBaseBin_ = 0.0f;

    std::int64_t samplesSinceBlock_ = -1;
    int prevInputOffset_ = -1;
    std::uint64_t step_ = 0;
    std::uint64_t stepCount_ = 0;
    std::uint32_t blockCost_ = 0;  // the last step's dueAt
    std::vector<Step> steps_;
    bool configured_ = false;
    bool newSpectrum_ = false;
    bool analysePrevious_ = false;
    bool pitchActive_ = false;
    bool formantActive_ = false;
    float timeFactor_ = 0.0f;
    bool didSeek_ = false;
    float seekTimeFactor_ = 1.0f;
    std::uint64_t silenceCounter_ = 0;
    bool silenceFirst_ = true;
    std::mt19937 random_{kSeed};
};

}  // namespace vellantro::dsp
