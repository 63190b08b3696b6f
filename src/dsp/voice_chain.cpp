// Voice chain block processing (audio thread) and its parameter queue (control threads).
#include "dsp/voice_chain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/sample_math.h"

namespace vellantro::dsp {

namespace {

double crossfadeTarget(const VoiceParams& p) {
    return p.effectsOn != 0 ? 1.0 : 0.0;
}

// A voice sample widened to double and made safe; 0 when there is no voice this block.
double voiceSample(std::span<const float> voice, std::size_t i) {
    return voice.empty() ? 0.0 : sanitize(static_cast<double>(voice[i]));
}

// sanitize() of a sound sample, without branches: the sound loops run it eight times per
// sample and the samples' values are unpredictable. Same result for every input.
inline double sanitizeSample(float sample) {
    const double v = static_cast<double>(sample);
    const double magnitude = std::fabs(v);
    double clamped = v < -1e12 ? -1e12 : v;
    clamped = clamped > 1e12 ? 1e12 : clamped;
    // NaN fails both comparisons, infinity the second.
    const bool keep = (magnitude >= 1e-30) & (magnitude <= std::numeric_limits<double>::max());
    return keep ? clamped : 0.0;
}

}  // namespace

VoiceChain::VoiceChain(PeakSearch limiterPeakSearch)
    : processedVoice_(kMaxBlockFrames, 0.0),
      shiftedVoice_(kMaxBlockFrames, 0.0),
      dryVoice_(kMaxBlockFrames, 0.0),
      cleanedVoice_(kMaxBlockFrames, 0.0f),
      soundSum_(kMaxBlockFrames, 0.0),
      limiter_(limiterPeakSearch) {}

void VoiceChain::configure(const VoiceParams& params) {
    current_ = params;
    // A suppressor that cannot be made passes the voice through; the chain goes on.
    suppressor_.configure(static_cast<float>(
        limitParam(params.noiseSuppressionStrength, kNoiseSuppressionStrengthLimits)));
    suppression_.setImmediately(params.noiseSuppressionOn != 0 ? 1.0 : 0.0);
    suppressorRunning_ = true;  // just configured: it holds nothing old
    gate_.reset();
    gate_.configure(params);
    equalizer_.load(params.bands);
    // A shifter that fails to configure passes the voice through; the chain goes on.
    shifter_.configure(kShifterBlockSize, kShifterInterval, true);
    rawRing_.assign(static_cast<std::size_t>(shifter_.maxLatency()) + 1, 0.0);
    rawWrite_ = 0;
    shifter_.setShift(limitParam(params.pitchSemitones, kSemitoneLimits),
                      limitParam(params.formantSemitones, kSemitoneLimits));

    crossfade_.setImmediately(crossfadeTarget(params));
    autoLevel_.reset();
    autoLevelMix_.setImmediately(params.autoLevelOn != 0 ? 1.0 : 0.0);
    gain_.setImmediately(limitParam(params.gain, kGainLimits));
    duckAmount_.setImmediately(limitParam(params.duckAmount, kDuckAmountLimits));
    for (std::size_t s = 0; s < kMaxSources; ++s) {
        sourceGains_[s].setImmediately(limitParam(params.sourceGains[s], kSourceGainLimits));
    }
    duckGain_ = 1.0;
    limiter_.reset();
    // Configured while the audio thread is away, so this thread may act as the consumer.
    queue_.clear();
    outputPeak_.store(0.0f, std::memory_order_release);
    shifterLatency_.store(shifter_.latency(), std::memory_order_release);
    suppressorLatency_.store(params.noiseSuppressionOn != 0 && suppressor_.configured()
                                 ? NoiseSuppressor::kLatencyFrames
                                 : 0,
                             std::memory_order_release);
    configured_ = true;
}

bool VoiceChain::post(const VoiceParams& params) {
    return queue_.push(params);
}

VoiceChainStatus VoiceChain::status() const {
    return {outputPeak_.load(std::memory_order_acquire),
            shifterLatency_.load(std::memory_order_acquire),
            suppressorLatency_.load(std::memory_order_acquire)};
}

bool VoiceChain::acceptsBlock(std::span<const float> voice, std::span<const MixSource> sources,
                              std::size_t frames) const {
    if (!configured_ || frames > kMaxBlockFrames || sources.size() > kMaxSources) {
        return false;
    }
    if (!voice.empty() && voice.size() < frames) {
        return false;
    }
    std::uint64_t slotsUsed = 0;
    for (const MixSource& source : sources) {
        if (source.slot >= kMaxSources) {
            return false;
        }
        const std::uint64_t bit = std::uint64_t{1} << source.slot;
        if ((slotsUsed & bit) != 0) {
            return false;
        }
        slotsUsed |= bit;
        if (source.samples == nullptr && source.frameCount > 0) {
            return false;
        }
    }
    return true;
}

void VoiceChain::drainQueue() {
    VoiceParams record;
    while (queue_.pop(record)) {
        applyRecord(record);
    }
}

void VoiceChain::applyRecord(const VoiceParams& params) {
    if (params.noiseSuppressionStrength != current_.noiseSuppressionStrength) {
        suppressor_.setStrength(static_cast<float>(
            limitParam(params.noiseSuppressionStrength, kNoiseSuppressionStrengthLimits)));
    }
    suppression_.setToward(params.noiseSuppressionOn != 0 ? 1.0 : 0.0, kRampSamples);
    gate_.configure(params);
    equalizer_.update(params.bands);
    shifter_.setShift(limitParam(params.pitchSemitones, kSemitoneLimits),
                      limitParam(params.formantSemitones, kSemitoneLimits));

    crossfade_.setToward(crossfadeTarget(params), kRampSamples);
    if (params.autoLevelOn != 0 && autoLevelMix_.current == 0.0 && autoLevelMix_.remaining == 0) {
        autoLevel_.reset();  // switched on: it learns this voice afresh
    }
    autoLevelMix_.setToward(params.autoLevelOn != 0 ? 1.0 : 0.0, kRampSamples);
    gain_.setToward(limitParam(params.gain, kGainLimits), kRampSamples);
    duckAmount_.setToward(limitParam(params.duckAmount, kDuckAmountLimits), kRampSamples);
    for (std::size_t s = 0; s < kMaxSources; ++s) {
        // A ramp already heading for this value is left to run.
        sourceGains_[s].setToward(limitParam(params.sourceGains[s], kSourceGainLimits),
                                  kRampSamples);
    }

    if ((params.micOn != 0) != (current_.micOn != 0)) {
        // The voice restarts from a clean state rather than from an old word's tail. The
        // automatic level keeps what it learnt of the talker: a mute is a pause to it.
        duckGain_ = 1.0;
        gate_.reset();
        gate_.configure(params);
        equalizer_.load(params.bands);
        suppressor_.clearVoice();
        shifter_.reset();
        std::fill(rawRing_.begin(), rawRing_.end(), 0.0);
    }
    current_ = params;
}

// The voice after noise suppression, faded in and out over a glide. The suppressed voice
// is NoiseSuppressor::kLatencyFrames late; the glide crossfades it with the voice as it
// came, so that with suppression off the voice keeps its own timing and switching it on
// or off never cuts the signal.
std::span<const float> VoiceChain::suppressNoise(std::span<const float> voice, std::size_t frames) {
    // The delay counts once the glide is toward the suppressed voice, and only where the
    // suppressor works: it passes a block it cannot take undelayed.
    const bool delays = suppression_.target > 0.0 && suppressor_.configured() &&
                        frames % NoiseSuppressor::kBlockFrames == 0;
    suppressorLatency_.store(delays ? NoiseSuppressor::kLatencyFrames : 0,
                             std::memory_order_release);
    if (voice.empty() || (suppression_.current == 0.0 && suppression_.remaining == 0)) {
        suppressorRunning_ = false;
        return voice;
    }
    if (!suppressorRunning_) {
        // What it held is from before it stopped; the noise it learnt still serves.
        suppressor_.clearVoice();
        suppressorRunning_ = true;
    }
    const std::span<float> cleaned(cleanedVoice_.data(), frames);
    std::copy_n(voice.begin(), frames, cleaned.begin());
    suppressor_.process(cleaned);
    for (std::size_t i = 0; i < frames; ++i) {
        const double mix = suppression_.advance();
        cleaned[i] = static_cast<float>(voice[i] + (cleaned[i] - voice[i]) * mix);
    }
    return cleaned;
}

void VoiceChain::runVoicePath(std::span<const float> rawVoice, std::size_t frames) {
    const std::span<const float> voice = suppressNoise(rawVoice, frames);
    const std::span<double> processed(processedVoice_.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        processed[i] = voiceSample(voice, i);
    }
    // The gate's output is already sanitized.
    gate_.processBlock(processed);
    equalizer_.processBlock(processed);
    shifter_.process(processed, std::span<double>(shiftedVoice_.data(), frames));
    const std::span<const std::int32_t> delays = shifter_.sampleDelays();
    const std::size_t size = rawRing_.size();
    for (std::size_t i = 0; i < frames; ++i) {
        rawRing_[rawWrite_] = voiceSample(voice, i);
        const std::size_t delay = i < delays.size() ? static_cast<std::size_t>(delays[i]) : 0;
        dryVoice_[i] = rawRing_[(rawWrite_ + size - delay) % size];
        rawWrite_ = rawWrite_ + 1 == size ? 0 : rawWrite_ + 1;
    }
}

// Sums the sounds with their slot gains into soundSum_ and returns how many leading
// samples of the block have a ducking sound. Source by source rather than sample by
// sample, but each sample still adds the sources in their order, so the sums are the
// same to the bit; a slot gain ramp is advanced once per sample of the block either way.
std::size_t VoiceChain::mixSounds(std::span<const MixSource> sources, std::size_t frames) {
    std::fill_n(soundSum_.begin(), frames, 0.0);
    std::size_t duckFrames = 0;
    std::uint64_t advancedSlots = 0;
    for (const MixSource& source : sources) {
        const std::size_t n = std::min(source.frameCount, frames);
        if (source.ducks) {
            duckFrames = std::max(duckFrames, n);
        }
        // The ramps run in locals so that the stores into the sum cannot force them back
        // to memory every sample.
        ParamRamp ramp = sourceGains_[source.slot];
        if (ramp.remaining == 0) {
            const double gain = ramp.current;
            for (std::size_t i = 0; i < n; ++i) {
                soundSum_[i] += sanitizeSample(source.samples[i]) * gain;
            }
            continue;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const double gain = ramp.advance();
            if (i < n) {
                soundSum_[i] += sanitizeSample(source.samples[i]) * gain;
            }
        }
        sourceGains_[source.slot] = ramp;
        advancedSlots |= std::uint64_t{1} << source.slot;
    }
    for (std::size_t slot = 0; slot < kMaxSources; ++slot) {
        ParamRamp& ramp = sourceGains_[slot];
        if ((advancedSlots & (std::uint64_t{1} << slot)) != 0 || ramp.remaining == 0) {
            continue;
        }
        if (ramp.remaining <= frames) {
            // The glide ends in this block, and its last step lands on the target.
            ramp.setImmediately(ramp.target);
            continue;
        }
        ParamRamp moving = ramp;
        for (std::size_t i = 0; i < frames; ++i) {
            moving.advance();
        }
        ramp = moving;
    }
    return duckFrames;
}

bool VoiceChain::process(std::span<const float> voice, std::span<const MixSource> sources,
                         std::span<float> out) {
    const std::size_t frames = out.size();
    if (!acceptsBlock(voice, sources, frames)) {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    drainQueue();

    const bool micOn = current_.micOn != 0;
    if (micOn) {
        runVoicePath(voice, frames);
    }

    const std::size_t duckFrames = mixSounds(sources, frames);

    // The mix replaces the sound sum in place, then goes through the limiter. The ramps
    // and the duck gain run in locals so that the stores into the mix cannot force them
    // back to memory every sample.
    std::vector<double>& mix = soundSum_;
    ParamRamp gainRamp = gain_;
    ParamRamp duckAmountRamp = duckAmount_;
    ParamRamp autoLevelRamp = autoLevelMix_;
    const bool levelling = autoLevelRamp.current != 0.0 || autoLevelRamp.remaining != 0;
    double duckGain = duckGain_;
    for (std::size_t i = 0; i < frames; ++i) {
        const double gain = gainRamp.advance();
        const double duckAmount = duckAmountRamp.advance();

        double voiceContribution = 0.0;
        if (micOn) {
            double v = equalPowerMix(crossfade_, dryVoice_[i], shiftedVoice_[i]);
            if (levelling) {
                const double mixAmount = autoLevelRamp.advance();
                v += (autoLevel_.apply(v) - v) * mixAmount;
            }
            v *= gain;
            const double duckTarget =
                i < duckFrames ? 1.0 - limitParam(duckAmount, kDuckAmountLimits) : 1.0;
            const double k = duckTarget < duckGain ? kDuckDownCoefficient : kDuckUpCoefficient;
            // sanitize keeps a duck gain sinking toward 0 out of the denormal range.
            duckGain = sanitize((duckGain - duckTarget) * k + duckTarget);
            voiceContribution = sanitize(sanitize(v) * duckGain);
        }
        mix[i] = sanitize(sanitize(voiceContribution + mix[i]));
    }
    gain_ = gainRamp;
    duckAmount_ = duckAmountRamp;
    autoLevelMix_ = autoLevelRamp;
    duckGain_ = duckGain;
    limiter_.process(std::span<const double>(mix.data(), frames), out);

    float peak = 0.0f;
    for (const float y : out) {
        peak = std::max(peak, std::fabs(y));
    }

    outputPeak_.store(peak, std::memory_order_release);
    shifterLatency_.store(shifter_.latency(), std::memory_order_release);
    return true;
}

}  // namespace vellantro::dsp
