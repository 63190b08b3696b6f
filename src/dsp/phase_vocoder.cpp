// Phase-vocoder engine: block bookkeeping, the step sequence and the spectral work.
#include "dsp/phase_vocoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace vellantro::dsp {
namespace {

using Complex = std::complex<float>;

constexpr float kSilenceEnergy = 1e-15f;

// Plain complex arithmetic: std::complex's operator* guards against NaN/inf with a slow
// library call that the audio path does not need (its inputs are finite by contract).
inline Complex mul(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
inline Complex mulConj(Complex a, Complex b) {  // a * conj(b)
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}
inline float norm2(Complex a) {
    return a.real() * a.real() + a.imag() * a.imag();
}

static_assert(sizeof(PhaseVocoder::MapPoint) == 2 * sizeof(float),
              "the band kernels read the map as (inputBin, freqGrad) pairs");

// std::complex<float> arrays may be read and written as (re, im) float pairs.
inline float* floats(Complex* values) {
    return reinterpret_cast<float*>(values);
}
inline const float* floats(const Complex* values) {
    return reinterpret_cast<const float*>(values);
}

// floor(x) as an index, kept inside [-2, limit + 1] so that any finite or non-finite
// position maps to "outside the bands" without an undefined conversion. Truncation and
// a correction instead of std::floor, which is a library call on baseline x86-64.
inline std::ptrdiff_t floorIndex(float x, std::size_t limit) {
    const float bounded = std::clamp(x, -2.0f, static_cast<float>(limit) + 1.0f);
    if (!(bounded == bounded)) {
        return -2;
    }
    auto index = static_cast<std::ptrdiff_t>(bounded);
    if (static_cast<float>(index) > bounded) {
        --index;
    }
    return index;
}

}  // namespace

bool PhaseVocoder::configure(std::size_t channels, std::size_t blockSize, std::size_t interval,
                             bool splitComputation) {
    configured_ = false;
    if (channels == 0 || blockSize < 2 || interval == 0) {
        return false;
    }
    if (!transform_.configure(channels, channels, blockSize, interval + 1, interval) ||
        !stash_.configure(channels, channels, blockSize, interval + 1, interval)) {
        return false;
    }
    transform_.reset(0.1f);
    stash_.reset(0.1f);
    channels_ = channels;
    split_ = splitComputation;
    fftSize_ = transform_.fftSize();
    bandCount_ = transform_.bandCount();
    peakLobeBands_ = static_cast<float>(transform_.mainLobeBands());
    bandTurn_ = static_cast<float>(6.283185307179586476925 * static_cast<double>(interval) /
                                   static_cast<double>(fftSize_));
    longStep_ = static_cast<std::size_t>(
        std::lround(static_cast<double>(fftSize_) / static_cast<double>(interval)));

    input_.assign(channels * bandCount_, Complex{});
    prevInput_.assign(channels * bandCount_, Complex{});
    output_.assign(channels * bandCount_, Complex{});
    inputEnergy_.assign(channels * bandCount_, 0.0f);
    predictionEnergy_.assign(channels * bandCount_, 0.0f);
    predictionInput_.assign(channels * bandCount_, Complex{});
    map_.assign(bandCount_, MapPoint{});
    centreTurn_.resize(bandCount_);
    for (std::size_t b = 0; b < bandCount_; ++b) {
        // Exact per band, where a running product of one band's turn would drift.
        const double angle = 6.283185307179586476925 * static_cast<double>(interval) *
                             (static_cast<double>(b) + 0.5) / static_cast<double>(fftSize_);
        centreTurn_[b] =
            Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    nearFactor_.assign(bandCount_, Complex{});
    farFactor_.assign(bandCount_, Complex{});
    upperTerms_.assign(bandCount_, Complex{});
    energySum_.assign(bandCount_, 0.0f);
    aboveSmoothed_.assign((bandCount_ + 63) / 64, 0);
    smoothedEnergy_.assign(bandCount_, 0.0f);
    formantEnvelope_.assign(bandCount_ + 2, 0.0f);
    formantGain_.assign(bandCount_, 0.0f);
    fundamentalMagnitude_.assign(bandCount_, 0.0f);
    peaks_.clear();
    peaks_.reserve(bandCount_ / 2 + 1);
    // A block has at most 2 * (channels + 1) analysis steps, 2 * channels + 17 spectral
    // steps and channels + 1 output steps.
    steps_.assign(5 * channels + 20, Step{StepKind::Synthesise, 0, 0});

    smoothingState_ = 0.0f;
    smoothedPeakEnergy_ = 0.0f;
    smoothedPeakBin_ = 0.0f;
    formantBaseBin_ = 0.0f;
    samplesSinceBlock_ = -1;
    prevInputOffset_ = -1;
    step_ = 0;
    stepCount_ = 0;
    blockCost_ = 0;
    newSpectrum_ = analysePrevious_ = pitchActive_ = formantActive_ = false;
    timeFactor_ = 0.0f;
    didSeek_ = false;
    seekTimeFactor_ = 1.0f;
    silenceCounter_ = 0;
    silenceFirst_ = true;
    random_.seed(kSeed);
    configured_ = true;
    return true;
}

void PhaseVocoder::useSimdLevel(SimdLevel level) {
    kernels_ = &phaseVocoderKernelsFor(level);
    transform_.useSimdLevel(level);
    stash_.useSimdLevel(level);
}

std::int64_t PhaseVocoder::inputLatency() const {
    return static_cast<std::int64_t>(transform_.blockSize()) -
           static_cast<std::int64_t>(transform_.analysisPeak());
}

std::int64_t PhaseVocoder::outputLatency() const {
    return static_cast<std::int64_t>(split_ ? transform_.interval() : 0) +
           static_cast<std::int64_t>(transform_.synthesisPeak());
}

void PhaseVocoder::clearBands() {
    std::fill(input_.begin(), input_.end(), Complex{});
    std::fill(prevInput_.begin(), prevInput_.end(), Complex{});
    std::fill(output_.begin(), output_.end(), Complex{});
    std::fill(inputEnergy_.begin(), inputEnergy_.end(), 0.0f);
}

void PhaseVocoder::writeInput(const float* const* input, std::size_t from, std::size_t to) {
    const std::size_t keep = transform_.blockSize() + transform_.interval();
    if (to - from > keep) {
        from = to - keep;
    }
    for (std::size_t c = 0; c < channels_; ++c) {
        transform_.writeInput(c, 0, to - from, input[c] + from);
    }
    transform_.moveInput(to - from);
}

bool PhaseVocoder::process(const float* const* input, std::size_t inputCount, float* const* output,
                           std::size_t outputCount) {
    if (!configured_ || inputCount > kMaxChunkSamples || outputCount > kMaxChunkSamples) {
        return false;
    }
    const std::size_t blockSize = transform_.blockSize();
    const std::size_t interval = transform_.interval();

    float energy = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t i = 0; i < inputCount; ++i) {
            energy += input[c][i] * input[c][i];
        }
    }
    if (energy >= kSilenceEnergy) {
        silenceFirst_ = true;
        silenceCounter_ = 0;
    } else if (silenceCounter_ >= 2 * blockSize) {
        if (silenceFirst_) {
            silenceFirst_ = false;
            samplesSinceBlock_ = -1;
            step_ = stepCount_ = 0;
            blockCost_ = 0;
            newSpectrum_ = analysePrevious_ = pitchActive_ = formantActive_ = false;
            timeFactor_ = 0.0f;
            clearBands();
        }
        for (std::size_t c = 0; c < channels_; ++c) {
            const std::size_t copied = std::min(inputCount, outputCount);
            std::copy(input[c], input[c] + copied, output[c]);
            std::fill(output[c] + copied, output[c] + outputCount, 0.0f);
        }
        writeInput(input, 0, inputCount);
        return true;
    } else {
        silenceCounter_ += inputCount;
    }

    Stft& source = split_ ? stash_ : transform_;
    std::size_t inputWritten = 0;
    // Up to the next block start at a time: the steps due by a run's last sample are due
    // by the end of this call either way, and the steps never touch the output popped
    // (split, it comes from the stash; else every step runs at the block start).
    for (std::size_t i = 0; i < outputCount;) {
        if (static_cast<std::uint64_t>(samplesSinceBlock_) >= interval) {
            startBlock(i, input, inputCount, outputCount, inputWritten);
        }
        const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(
            outputCount - i, interval - static_cast<std::uint64_t>(samplesSinceBlock_)));
        samplesSinceBlock_ += static_cast<std::int64_t>(run);
        // Split, a step is due once the share of the interval output reaches its share of
        // the block's cost; the 0.999 lets the last step run by the interval's end, not
        // after it.
        const float due = split_ ? static_cast<float>(samplesSinceBlock_) /
                                       static_cast<float>(interval) *
                                       (static_cast<float>(blockCost_) + 0.999f)
                                 : static_cast<float>(blockCost_);
        while (step_ < stepCount_ && static_cast<float>(steps_[step_].dueAt) <= due) {
            runStep(steps_[step_]);
            ++step_;
        }
        source.popOutput(output, i, run);
        i += run;
    }
    writeInput(input, inputWritten, inputCount);
    prevInputOffset_ -= static_cast<int>(inputCount);
    return true;
}

void PhaseVocoder::startBlock(std::size_t i, const float* const* input, std::size_t inputCount,
                              std::size_t outputCount, std::size_t& inputWritten) {
    const std::size_t interval = transform_.interval();
    step_ = 0;
    samplesSinceBlock_ = 0;

    const std::size_t inputOffset =
        outputCount == 0 ? 0 : (i * inputCount + outputCount / 2) / outputCount;
    const int inputInterval = static_cast<int>(inputOffset) - prevInputOffset_;
    prevInputOffset_ = static_cast<int>(inputOffset);
    if (inputOffset > inputWritten) {
        writeInput(input, inputWritten, inputOffset);
        inputWritten = inputOffset;
    }

    stash_.copyInputFrom(transform_);
    if (split_) {
        stash_.copyOutputFrom(transform_);
        transform_.moveOutput(interval);
    }

    const Parameters& p = parameters;
    newSpectrum_ = didSeek_ || inputInterval > 0;
    pitchActive_ = p.pitchRatio != 1.0f;
    formantActive_ = p.formantRatio != 1.0f || (p.formantCompensation && pitchActive_);
    analysePrevious_ =
        newSpectrum_ && (didSeek_ || std::abs(inputInterval - static_cast<int>(interval)) > 1);
    timeFactor_ =
        didSeek_ ? seekTimeFactor_
                 : static_cast<float>(interval) / static_cast<float>(std::max(inputInterval, 1));
    didSeek_ = false;

    std::size_t n = 0;
    std::uint32_t cost = 0;
    auto add = [&](StepKind kind, std::size_t arg = 0) {
        cost += stepCost(kind);
        steps_[n++] = Step{kind, static_cast<std::uint32_t>(arg), cost};
    };
    if (analysePrevious_) {
        for (std::size_t c = 0; c < channels_; ++c) {
            add(StepKind::AnalysePrevious, c);
        }
        add(StepKind::CopyPrevious);
    }
    if (newSpectrum_) {
        for (std::size_t c = 0; c < channels_; ++c) {
            add(StepKind::AnalyseCurrent, c);
        }
        add(StepKind::CopyInput);
        for (std::size_t c = 0; c < channels_; ++c) {
            add(StepKind::Rotate, c);
        }
    }
    if (pitchActive_) {
        add(StepKind::PitchEnergy);
        add(StepKind::PitchSmooth);
        add(StepKind::PitchSmooth);
        add(StepKind::PitchPeaks);
    }
    add(StepKind::Map);
    if (formantActive_) {
        add(StepKind::FormantEnvelope);
        add(StepKind::FormantSmooth);
        add(StepKind::FormantReshape);
    }
    for (std::size_t c = 0; c < channels_; ++c) {
        add(StepKind::Predict, c);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        add(StepKind::Repredict, k);
    }
    if (newSpectrum_) {
        add(StepKind::StorePrevious);
    }
    add(StepKind::CopyOutput);
    for (std::size_t c = 0; c < channels_; ++c) {
        add(StepKind::Synthesise, c);
    }
    stepCount_ = n;
    blockCost_ = cost;
}

// Relative cost of each step, from timing them one by one (bench/tool_shifter_schedule):
// a unit is about 0.1 us at 3072-sample blocks on AVX2, and the ratios hold roughly at
// other sizes, every step but the transforms being linear in the bands. Peaks and map
// vary with the signal; these are typical of voice.
std::uint32_t PhaseVocoder::stepCost(StepKind kind) {
    switch (kind) {
        case StepKind::AnalysePrevious:
        case StepKind::AnalyseCurrent:
            return 41;
        case StepKind::CopyPrevious:
        case StepKind::CopyInput:
        case StepKind::StorePrevious:
        case StepKind::CopyOutput:
            return 4;
        case StepKind::Rotate:
            return 5;
        case StepKind::PitchEnergy:
            return 7;
        case StepKind::PitchSmooth:
            return 16;
        case StepKind::PitchPeaks:
            return 60;
        case StepKind::Map:
            return 65;
        case StepKind::FormantEnvelope:
            return 15;
        case StepKind::FormantSmooth:
        case StepKind::Predict:
            return 74;
        case StepKind::FormantReshape:
            return 35;
        case StepKind::Repredict:
            return 34;
        case StepKind::Synthesise:
            return 50;
    }
    return 1;
}

void PhaseVocoder::runStep(const Step& step) {
    const std::size_t c = step.arg;
    switch (step.kind) {
        case StepKind::AnalysePrevious:
            stash_.analyse(c, transform_.interval());
            break;
        case StepKind::CopyPrevious:
            for (std::size_t ch = 0; ch < channels_; ++ch) {
                const Complex* spectrum = stash_.spectrum(ch);
                std::copy(spectrum, spectrum + bandCount_, &prevInput_[ch * bandCount_]);
            }
            break;
        case StepKind::AnalyseCurrent:
            stash_.analyse(c, 0);
            break;
        case StepKind::CopyInput:
            for (std::size_t ch = 0; ch < channels_; ++ch) {
                const Complex* spectrum = stash_.spectrum(ch);
                std::copy(spectrum, spectrum + bandCount_, &input_[ch * bandCount_]);
            }
            break;
        case StepKind::Rotate:
            // The phase a sinusoid at each output band's centre advances in one interval.
            // The previous input is turned in the prediction instead, at each output band's
            // own fractional input position.
            kernels_->rotate(floats(&output_[c * bandCount_]), floats(centreTurn_.data()),
                             bandCount_);
            break;
        case StepKind::PitchEnergy:
            std::fill(energySum_.begin(), energySum_.end(), 0.0f);
            for (std::size_t ch = 0; ch < channels_; ++ch) {
                const Complex* input = &input_[ch * bandCount_];
                float* energy = &inputEnergy_[ch * bandCount_];
                for (std::size_t b = 0; b < bandCount_; ++b) {
                    energy[b] = norm2(input[b]);
                    energySum_[b] += energy[b];
                }
            }
            std::copy(energySum_.begin(), energySum_.end(), smoothedEnergy_.begin());
            smoothingState_ = 0.0f;
            break;
        case StepKind::PitchSmooth:
            smoothEnergy();
            break;
        case StepKind::PitchPeaks:
            findPeaks();
            break;
        case StepKind::Map:
            if (pitchActive_) {
                buildMap();
            } else {
                for (std::size_t i = 0; i < input_.size(); ++i) {
                    inputEnergy_[i] = norm2(input_[i]);
                }
                identityMap();
            }
            break;
        case StepKind::FormantEnvelope:
            formantEnvelopeStep();
            break;
        case StepKind::FormantSmooth:
            formantSmoothStep();
            break;
        case StepKind::FormantReshape:
            formantReshapeStep();
            break;
        case StepKind::Predict:
            predict(c);
            break;
        case StepKind::Repredict:
            repredict(c);
            break;
        case StepKind::StorePrevious:
            std::copy(input_.begin(), input_.end(), prevInput_.begin());
            break;
        case StepKind::CopyOutput:
            for (std::size_t ch = 0; ch < channels_; ++ch) {
                const Complex* output = &output_[ch * bandCount_];
                std::copy(output, output + bandCount_, transform_.spectrum(ch));
            }
            break;
        case StepKind::Synthesise:
            transform_.synthesise(c);
            break;
    }
}

// One downward then one upward one-pole sweep; the state runs on across sweeps.
void PhaseVocoder::smoothEnergy() {
    const float k =
        1.0f /
        (1.0f + (static_cast<float>(fftSize_) / static_cast<float>(transform_.interval())) / 2.0f);
    kernels_->smooth(smoothedEnergy_.data(), bandCount_, k, smoothingState_);
}

float PhaseVocoder::mapFrequency(float f) const {
    const Parameters& p = parameters;
    return f <= p.tonalityLimit ? p.pitchRatio * f : f + (p.pitchRatio - 1.0f) * p.tonalityLimit;
}

namespace {

// The first band at or after `from` whose bit is `set`, or count if none.
std::size_t nextBand(const std::uint64_t* bits, std::size_t from, std::size_t count, bool set) {
    const std::size_t words = (count + 63) / 64;
    std::size_t w = from / 64;
    if (w >= words) {
        return count;
    }
    const std::uint64_t flip = set ? 0 : ~std::uint64_t{0};
    std::uint64_t word = (bits[w] ^ flip) & (~std::uint64_t{0} << (from % 64));
    while (word == 0) {
        if (++w == words) {
            return count;
        }
        word = bits[w] ^ flip;
    }
    return std::min(count, w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
}

}  // namespace

void PhaseVocoder::findPeaks() {
    peaks_.clear();
    const float size = static_cast<float>(fftSize_);
    const float* energy = energySum_.data();
    // Peaks 40 dB or more below the strongest band (window sidelobes, the noise floor)
    // keep their energy centroid: their exact pitch is not heard, and the phase-based
    // position costs an arc tangent each.
    const float loudest =
        kernels_->peakBands(energy, smoothedEnergy_.data(), bandCount_, aboveSmoothed_.data());
    const float audible = 1e-4f * loudest;
    // Each run of bands above their smoothed value is one peak; the band that ends a
    // run is below its smoothed value, so runs are separated by a band at least.
    for (std::size_t b = 0;;) {
        const std::size_t runStart = nextBand(aboveSmoothed_.data(), b, bandCount_, true);
        if (runStart == bandCount_) {
            break;
        }
        const std::size_t runEnd = nextBand(aboveSmoothed_.data(), runStart, bandCount_, false);
        b = runEnd;
        std::size_t strongest = runStart;
        float weighted = 0.0f;
        float total = 0.0f;
        for (std::size_t k = runStart; k < runEnd; ++k) {
            weighted += static_cast<float>(k) * energy[k];
            total += energy[k];
            if (energy[k] > energy[strongest]) {
                strongest = k;
            }
        }
        if (peaks_.size() == peaks_.capacity()) {
            continue;  // runs are separated by a band, so this cannot happen
        }
        const float centroid = weighted / total;
        const float x = energy[strongest] >= audible
                            ? peakPosition(strongest, runStart, runEnd, centroid)
                            : centroid;
        const float mapped = mapFrequency((x + 0.5f) / size);
        peaks_.push_back(Peak{x, size * mapped - 0.5f});
    }
}

// A peak's position in bands from the phase its strongest band advanced over the last
// interval beyond the band centre's own advance: exact for a steady sinusoid, where the
// energy centroid of the run is biased by where the run happens to be cut. Falls back to
// the centroid without a usable previous spectrum, and stays within the run.
float PhaseVocoder::peakPosition(std::size_t strongest, std::size_t runStart, std::size_t runEnd,
                                 float centroid) const {
    Complex advance;
    float energy = 0.0f;
    for (std::size_t ch = 0; ch < channels_; ++ch) {
        const std::size_t i = ch * bandCount_ + strongest;
        advance += mulConj(input_[i], prevInput_[i]);
        energy += norm2(input_[i]);
    }
    if (!(norm2(advance) > 1e-6f * energy * energy) || energy < 1e-30f) {
        return centroid;
    }
    // The centre's advance 2 pi interval (b + 1/2) / fftSize, reduced exactly.
    constexpr double kTwoPi = 6.283185307179586476925;
    const std::size_t turns = 2 * fftSize_;
    const std::size_t centre = (transform_.interval() * (2 * strongest + 1)) % turns;
    double deviation = static_cast<double>(std::atan2(advance.imag(), advance.real())) -
                       kTwoPi * static_cast<double>(centre) / static_cast<double>(turns);
    if (deviation <= -kTwoPi / 2) {
        deviation += kTwoPi;
    }
    return std::clamp(static_cast<float>(strongest) + static_cast<float>(deviation) / bandTurn_,
                      static_cast<float>(runStart), static_cast<float>(runEnd - 1));
}

void PhaseVocoder::identityMap() {
    for (std::size_t b = 0; b < bandCount_; ++b) {
        map_[b] = MapPoint{static_cast<float>(b), 1.0f};
    }
}

// Piecewise map from output bands to input positions: each peak moves rigidly, and
// between peaks the offset follows a smoothstep so that the map stays continuous.
void PhaseVocoder::buildMap() {
    if (peaks_.empty()) {
        identityMap();
        return;
    }
    const float bands = static_cast<float>(bandCount_);
    // First band at or above y, clamped to [0, bandCount].
    auto ceilBand = [bands](float y) {
        return static_cast<std::size_t>(std::clamp(std::ceil(y), 0.0f, bands));
    };
    const Peak& first = peaks_.front();
    const float firstOffset = first.inputBin - first.outputBin;
    const std::size_t firstStop = ceilBand(first.outputBin);
    for (std::size_t b = 0; b < firstStop; ++b) {
        map_[b] = MapPoint{static_cast<float>(b) + firstOffset, 1.0f};
    }
    for (std::size_t k = 1; k < peaks_.size(); ++k) {
        const Peak& lo = peaks_[k - 1];
        const Peak& hi = peaks_[k];
        const float loOffset = lo.inputBin - lo.outputBin;
        const float difference = (hi.inputBin - hi.outputBin) - loOffset;
        // Each peak keeps its own offset across its main lobe (up to a quarter of the gap
        // to its neighbour), so that every band carrying a sinusoid turns at the rate of
        // the shifted frequency; the offset changes only in the gap between the lobes.
        const float span = hi.outputBin - lo.outputBin;
        const float rigid = std::min(peakLobeBands_, 0.25f * span);
        const float from = lo.outputBin + rigid;
        const float width = span - 2.0f * rigid;
        // The loop runs only where span > 0, so width > 0 there.
        const float perBand = 1.0f / width;
        const float slope = 6.0f * difference * perBand;
        // 32-bit indices (bands number far fewer) convert to float in vector registers.
        const auto stop = static_cast<std::int32_t>(ceilBand(hi.outputBin));
        MapPoint* map = map_.data();
        for (auto b = static_cast<std::int32_t>(ceilBand(lo.outputBin)); b < stop; ++b) {
            const float x = (static_cast<float>(b) - from) * perBand;
            const float w = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
            map[b] = MapPoint{static_cast<float>(b) + loOffset + difference * w * w * (3 - 2 * w),
                              1.0f + slope * w * (1.0f - w)};
        }
    }
    const Peak& last = peaks_.back();
    const float lastOffset = last.inputBin - last.outputBin;
    const float start = std::clamp(std::trunc(last.outputBin), 0.0f, bands);
    for (std::size_t b = static_cast<std::size_t>(start); b < bandCount_; ++b) {
        map_[b] = MapPoint{static_cast<float>(b) + lastOffset, 1.0f};
    }
}

void PhaseVocoder::formantEnvelopeStep() {
    std::fill(formantEnvelope_.begin(), formantEnvelope_.end(), 0.0f);
    for (std::size_t ch = 0; ch < channels_; ++ch) {
        const float* energy = &inputEnergy_[ch * bandCount_];
        for (std::size_t b = 0; b < bandCount_; ++b) {
            formantEnvelope_[b] += energy[b];
        }
    }
    if (parameters.formantBaseFreq > 0.0f) {
        formantBaseBin_ = static_cast<float>(fftSize_) * parameters.formantBaseFreq - 0.5f;
    } else {
        formantBaseBin_ = estimateFundamental();
    }
}

// The fundamental in bands (the spacing of the harmonics), from the autocorrelation of
// the magnitude spectrum over the voice range: a harmonic spectrum correlates best with
// itself moved by one harmonic spacing, whatever its formants. The spacing of the
// strongest maxima, which this replaces, read a fraction or a multiple of it whenever
// the largest harmonics were not neighbours. Smoothed across blocks, weighted by energy.
float PhaseVocoder::estimateFundamental() {
    const std::vector<float>& e = formantEnvelope_;
    const float size = static_cast<float>(fftSize_);
    const auto lowLag =
        static_cast<std::size_t>(std::max(2.0f, std::floor(size * parameters.fundamentalLow)));
    const auto highLag = std::min(
        static_cast<std::size_t>(std::ceil(size * parameters.fundamentalHigh)), kMaxFundamentalLag);
    // Eight harmonics of the highest candidate: enough for every lag to see many.
    const std::size_t span = std::min(bandCount_, 8 * highLag + 1);
    float* magnitude = fundamentalMagnitude_.data();
    float energy = 0.0f;
    for (std::size_t b = 0; b < span; ++b) {
        magnitude[b] = std::sqrt(e[b]);
        energy += e[b];
    }
    std::array<float, kMaxFundamentalLag + 2> correlation{};
    std::size_t best = lowLag;
    for (std::size_t lag = lowLag - 1; lag <= highLag + 1 && lag < span; ++lag) {
        const float sum = kernels_->dot(magnitude, magnitude + lag, span - lag);
        // Fewer products at longer lags: compare means, not sums.
        correlation[lag] = sum / static_cast<float>(span - lag);
        if (lag >= lowLag && lag <= highLag && correlation[lag] > correlation[best]) {
            best = lag;
        }
    }
    // A spectrum whose formants favour every second or third harmonic also peaks at a
    // multiple of the spacing; the true spacing then still correlates nearly as well.
    for (std::size_t divisor = 3; divisor >= 2; --divisor) {
        const std::size_t part = (best + divisor / 2) / divisor;
        std::size_t candidate = 0;
        for (std::size_t lag = std::max(part, lowLag + 1) - 1; lag <= part + 1; ++lag) {
            if (candidate == 0 || correlation[lag] > correlation[candidate]) {
                candidate = lag;
            }
        }
        if (candidate != 0 && correlation[candidate] > 0.85f * correlation[best]) {
            best = candidate;
        }
    }
    float estimate = static_cast<float>(best);
    const float below = correlation[best - 1];
    const float at = correlation[best];
    const float above = correlation[best + 1];
    const float curvature = below - 2.0f * at + above;
    if (curvature < 0.0f) {
        estimate += std::clamp(0.5f * (below - above) / curvature, -0.5f, 0.5f);
    }
    smoothedPeakEnergy_ += (energy - smoothedPeakEnergy_) * 0.25f;
    smoothedPeakBin_ += (estimate * energy - smoothedPeakBin_) * 0.25f;
    return smoothedPeakBin_ / (smoothedPeakEnergy_ + 1e-30f);
}

// Peak-hold sweeps (max) then valley-fill sweeps (min) with a decay set by the
// fundamental, so that the envelope bridges the gaps between harmonics. A fundamental
// of 0 bins (no estimate yet, or a silent block) gives no decay at all: the envelope is
// left as it is rather than letting 0 / 0 turn it into NaN.
void PhaseVocoder::formantSmoothStep() {
    const float decay = 1.0f - 1.0f / (1.0f + formantBaseBin_ / 2.0f);
    if (!(decay > 0.0f)) {
        return;
    }
    kernels_->envelope(formantEnvelope_.data(), bandCount_, decay);
}

void PhaseVocoder::formantReshapeStep() {
    const Parameters& p = parameters;
    float* gain = formantGain_.data();
    kernels_->formantGains(FormantGains{
        bandCount_, static_cast<float>(fftSize_), p.formantCompensation, p.pitchRatio,
        p.tonalityLimit, p.formantRatio, p.formantRatioInverse, formantEnvelope_.data(), gain});
    for (std::size_t ch = 0; ch < channels_; ++ch) {
        float* energy = &inputEnergy_[ch * bandCount_];
        for (std::size_t b = 0; b < bandCount_; ++b) {
            energy[b] *= gain[b];
        }
    }
}

void PhaseVocoder::predict(std::size_t channel) {
    const std::size_t base = channel * bandCount_;
    // (Turning each input band by its own centre's advance first, then interpolating,
    // would mix two phase references a quarter turn apart and pull the tone off pitch.)
    const PredictBands bands{
        bandCount_,
        reinterpret_cast<const float*>(map_.data()),
        &inputEnergy_[base],
        floats(&input_[base]),
        floats(&prevInput_[base]),
        static_cast<float>(transform_.interval()) / static_cast<float>(fftSize_),
        newSpectrum_,
        &predictionEnergy_[base],
        floats(&predictionInput_[base]),
        floats(&output_[base]),
    };
    kernels_->predict(bands);
}

float PhaseVocoder::drawOffset(float t) {
    if (t <= 2.0f) {
        return t;
    }
    const float low = 4.0f - t;
    return static_cast<float>(random_() >> 8) * (1.0f / 16777216.0f) * (t - low) + low;
}

// Vertical phase coherence: each band's phase is re-derived from its neighbours one and
// longStep bands away, the lower ones already finished in this pass.
void PhaseVocoder::repredict(std::size_t slice) {
    const std::size_t begin = bandCount_ * slice / 8;
    const std::size_t end = bandCount_ * (slice + 1) / 8;
    const float t = std::max(timeFactor_, 0.5f);
    const auto count = static_cast<std::ptrdiff_t>(bandCount_);
    const std::size_t longStep = longStep_;
    const float longStepF = static_cast<float>(longStep);
    for (std::size_t ch = 0; ch < channels_; ++ch) {
        const std::size_t base = ch * bandCount_;
        const Complex* input = &input_[base];
        Complex* output = &output_[base];
        const float* predictionEnergy = &predictionEnergy_[base];
        const Complex* predictionInput = &predictionInput_[base];
        auto inputAt = [input, count, this](float y) {
            const std::ptrdiff_t j = floorIndex(y, bandCount_);
            const float w = y - static_cast<float>(j);
            Complex v;
            if (j >= 0 && j < count) {
                v += input[j] * (1.0f - w);
            }
            if (j + 1 >= 0 && j + 1 < count) {
                v += input[j + 1] * w;
            }
            return v;
        };
        auto finish = [&](std::size_t b, Complex phase) {
            float phaseNorm = norm2(phase);
            if (phaseNorm <= 1e-15f) {
                phase = predictionInput[b];
                phaseNorm = norm2(phase) + 1e-15f;
            }
            output[b] = phase * std::sqrt(predictionEnergy[b] / phaseNorm);
        };
        if (t <= 2.0f) {
            const RepredictSlice bands{
                bandCount_,
                begin,
                end,
                longStep,
                t,
                reinterpret_cast<const float*>(map_.data()),
                floats(&input_[base]),
                &predictionEnergy_[base],
                floats(&predictionInput_[base]),
                floats(&output_[base]),
                floats(nearFactor_.data()),
                floats(farFactor_.data()),
                floats(upperTerms_.data()),
            };
            kernels_->repredict(bands);
            continue;
        }
        // Offsets drawn afresh for every use, in band order.
        for (std::size_t b = begin; b < end; ++b) {
            const Complex predicted = predictionInput[b];
            Complex phase;
            if (b > 0) {
                const float d = drawOffset(t);
                const float x = map_[b].inputBin;
                phase += mul(output[b - 1], mulConj(predicted, inputAt(x - d)));
                if (b >= longStep) {
                    phase +=
                        mul(output[b - longStep], mulConj(predicted, inputAt(x - longStepF * d)));
                }
            }
            if (b + 1 < bandCount_) {
                const float d = drawOffset(t);
                const float x = map_[b + 1].inputBin;
                phase += mulConj(output[b + 1], mulConj(predictionInput[b + 1], inputAt(x - d)));
                if (b + longStep < bandCount_) {
                    const float xl = map_[b + longStep].inputBin;
                    phase += mulConj(output[b + longStep], mulConj(predictionInput[b + longStep],
                                                                   inputAt(xl - longStepF * d)));
                }
            }
            finish(b, phase);
        }
    }
}

void PhaseVocoder::seek(const float* const* samples, std::size_t count, float playbackRate) {
    if (!configured_) {
        return;
    }
    const std::size_t keep = transform_.blockSize() + transform_.interval();
    const std::size_t given = std::min(count, keep);
    const std::size_t zeros = keep - given;
    float energy = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t k = 0; k < zeros; ++k) {
            const float zero = 0.0f;
            transform_.writeInput(c, k, 1, &zero);
        }
        const float* tail = samples[c] + (count - given);
        transform_.writeInput(c, zeros, given, tail);
        for (std::size_t k = 0; k < given; ++k) {
            energy += tail[k] * tail[k];
        }
    }
    transform_.moveInput(keep);
    if (energy >= kSilenceEnergy) {
        silenceCounter_ = 0;
        silenceFirst_ = true;
    }
    didSeek_ = true;
    const float interval = static_cast<float>(transform_.interval());
    seekTimeFactor_ = interval * playbackRate > 1.0f ? 1.0f / playbackRate : interval;
}

void PhaseVocoder::reset() {
    if (!configured_) {
        return;
    }
    transform_.reset(0.1f);
    stash_.reset(0.1f);
    std::fill(output_.begin(), output_.end(), Complex{});
    std::fill(prevInput_.begin(), prevInput_.end(), Complex{});
}

void PhaseVocoder::flush(float* const* output, std::size_t count) {
    if (!configured_) {
        return;
    }
    Stft& source = split_ ? stash_ : transform_;
    count = std::min(count, transform_.blockSize());
    for (std::size_t c = 0; c < channels_; ++c) {
        source.readOutput(c, 0, count, output[c]);
    }
    source.moveOutput(count);
    reset();
}

}  // namespace vellantro::dsp
