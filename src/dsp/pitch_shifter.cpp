// Pitch shifter state machine around the phase-vocoder engine.
#include "dsp/pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "dsp/phase_vocoder.h"
#include "dsp/sample_math.h"

namespace vellantro::dsp {
namespace {

constexpr std::size_t kMinBlockSize = 512;
constexpr std::size_t kMaxBlockSize = 16384;
constexpr double kMaxSampleMagnitude = 4.0;

inline double clampSample(double v) {
    return clampWithFallback(v, -kMaxSampleMagnitude, kMaxSampleMagnitude, 0.0);
}

// clampSample by selects instead of branches, which speech, near the bounds and near 0,
// mispredicts: the same value for every input.
inline double clampSampleBySelect(double v) {
    const double bounded = std::min(std::max(v, -kMaxSampleMagnitude), kMaxSampleMagnitude);
    return std::fabs(v) <= std::numeric_limits<double>::max() ? bounded : 0.0;
}

}  // namespace

PitchShifter::PitchShifter() = default;
PitchShifter::~PitchShifter() = default;

std::uint8_t PitchShifter::configure(std::size_t blockSize, std::size_t interval,
                                     bool splitComputation) {
    engine_.reset();
    mix_.setImmediately(0.0);
    state_ = State::Off;
    engineLatency_ = dryDelay_ = 0;
    alignWait_ = 0;
    lastBlockLength_ = 0;
    warmupRemaining_ = fadeRemaining_ = 0;
    pitchSemitones_ = formantSemitones_ = 0.0;
    paramsChanged_ = false;
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize || interval == 0 ||
        blockSize < 2 * interval) {
        status_ = kInvalidConfiguration;
        return status_;
    }
    try {
        auto engine = std::make_unique<PhaseVocoder>();
        if (!engine->configure(1, blockSize, interval, splitComputation) ||
            engine->blockSize() == 0 || engine->interval() == 0) {
            status_ = kInvalidConfiguration;
            return status_;
        }
        blockSize_ = engine->blockSize();
        interval_ = engine->interval();
        historyLength_ = blockSize_ + interval_;
        engineInput_.assign(kMaxBlockSamples, 0.0f);
        engineOutput_.assign(kMaxBlockSamples, 0.0f);
        history_.assign(historyLength_, 0.0f);
        scratch_.assign(interval_, 0.0f);
        const std::int64_t latency = engine->inputLatency() + engine->outputLatency();
        dryRing_.assign(static_cast<std::size_t>(latency) + 1, 0.0);
        dryQuiet_.assign(dryRing_.size(), 0);
        dryWrite_ = 0;
        quietRun_ = 0;
        sampleDelays_.assign(kMaxBlockSamples, 0);
        engineLatency_ = latency;
        engine_ = std::move(engine);
    } catch (const std::bad_alloc&) {
        engine_.reset();
        engineLatency_ = 0;
        status_ = kFailed;
        return status_;
    }
    status_ = kReady;
    return status_;
}

void PitchShifter::setShift(double pitchSemitones, double formantSemitones) {
    const double pitch = clampWithFallback(pitchSemitones, -kMaxSemitones, kMaxSemitones, 0.0);
    const double formant = clampWithFallback(formantSemitones, -kMaxSemitones, kMaxSemitones, 0.0);
    if (pitch == pitchSemitones_ && formant == formantSemitones_) {
        return;
    }
    pitchSemitones_ = pitch;
    formantSemitones_ = formant;
    paramsChanged_ = true;
}

void PitchShifter::process(std::span<const double> input, std::span<double> output) {
    if (input.size() != output.size() || input.size() > kMaxBlockSamples) {
        std::fill(output.begin(), output.end(), 0.0);
        lastBlockLength_ = 0;
        return;
    }
    if (status_ != kReady) {
        passThrough(input, output);
        return;
    }
    const std::size_t count = input.size();
    for (std::size_t i = 0; i < count; ++i) {
        engineInput_[i] = static_cast<float>(clampSample(input[i]));
    }

    if (paramsChanged_) {
        paramsChanged_ = false;
        const bool requested = pitchSemitones_ != 0.0 || formantSemitones_ != 0.0;
        if (requested) {
            PhaseVocoder::Parameters& p = engine_->parameters;
            p.pitchRatio = static_cast<float>(std::exp2(pitchSemitones_ / 12.0));
            p.tonalityLimit = 1.0f;
            const double formantRatio = std::exp2(formantSemitones_ / 12.0);
            p.formantRatio = static_cast<float>(formantRatio);
            p.formantRatioInverse = static_cast<float>(1.0 / formantRatio);
            p.formantCompensation = false;
        }
        switch (state_) {
            case State::Off:
                if (requested) {
                    engage();
                }
                break;
            case State::WarmingUp:
                if (!requested) {
                    resetEngine();
                    state_ = State::Off;
                }
                break;
            case State::FadingIn:
            case State::Active:
                if (!requested) {
                    state_ = State::FadingOut;
                    mix_.setToward(0.0, kFadeSamples);
                    fadeRemaining_ = kFadeSamples;
                }
                break;
            case State::FadingOut:
                if (requested) {
                    state_ = State::FadingIn;
                    mix_.setToward(1.0, kFadeSamples);
                    fadeRemaining_ = kFadeSamples;
                }
                break;
        }
    }

    if (state_ == State::Off && dryDelay_ == 0) {
        pushHistory(count);
        passThrough(input, output);
        return;
    }
    if (state_ != State::Off && !runEngine(count)) {
        fail(input, output);
        return;
    }
    mixBlock(input, output);
    pushHistory(count);

    const std::uint64_t length = count;
    switch (state_) {
        case State::WarmingUp:
            warmupRemaining_ -= std::min(warmupRemaining_, length);
            alignWait_ += length;
            if (warmupRemaining_ == 0 && dryDelay_ == engineLatency_) {
                state_ = State::FadingIn;
                mix_.setToward(1.0, kFadeSamples);
                fadeRemaining_ = kFadeSamples;
            }
            break;
        case State::FadingIn:
            fadeRemaining_ -= std::min(fadeRemaining_, length);
            if (fadeRemaining_ == 0) {
                state_ = State::Active;
            }
            break;
        case State::FadingOut:
            fadeRemaining_ -= std::min(fadeRemaining_, length);
            if (fadeRemaining_ == 0) {
                resetEngine();
                state_ = State::Off;
            }
            break;
        case State::Off:
        case State::Active:
            break;
    }
}

void PitchShifter::passThrough(std::span<const double> input, std::span<double> output) {
    std::copy(input.begin(), input.end(), output.begin());
    // Not configured: no delays to report (sampleDelays() stays empty).
    lastBlockLength_ = std::min(input.size(), sampleDelays_.size());
    std::fill_n(sampleDelays_.begin(), lastBlockLength_, 0);
}

// The dry branch through its delay line, moved toward its target (the engine's latency
// while engaged, else 0) one quiet sample at a time, mixed with the engine's output.
void PitchShifter::mixBlock(std::span<const double> input, std::span<double> output) {
    const std::int64_t target = state_ == State::Off ? 0 : engineLatency_;
    // The delay line in locals: the byte-wide quiet marks may alias anything, and stores
    // through them would otherwise reload every member each sample.
    double* const ring = dryRing_.data();
    std::uint8_t* const quiet = dryQuiet_.data();
    const std::size_t ringSize = dryRing_.size();
    const float* const wet = engineOutput_.data();
    std::size_t write = dryWrite_;
    const auto size = static_cast<std::int64_t>(ringSize);
    // The position of the sample `delay` samples before the newest one.
    auto slot = [&write, size](std::int64_t delay) {
        const std::int64_t index = static_cast<std::int64_t>(write) - 1 - delay;
        return static_cast<std::size_t>(index < 0 ? index + size : index);
    };
    std::int64_t delay = dryDelay_;
    if (state_ == State::WarmingUp && alignWait_ >= kAlignWaitSamples) {
        // No pause came: the rest of the delay is taken at once, repeating that much of
        // the dry voice, rather than never shifting.
        delay = target;
    }
    std::uint32_t run = quietRun_;
    // Each input sample enters the delay line with its mark: the end of a quiet run.
    auto keepDry = [&](double sample) {
        const std::uint32_t longer = run + 1 < kQuietRunSamples ? run + 1 : kQuietRunSamples;
        run = longer * static_cast<std::uint32_t>(std::fabs(sample) <= kQuietLevel);
        ring[write] = sample;
        quiet[write] = run == kQuietRunSamples ? 1 : 0;
        write = write + 1 == ringSize ? 0 : write + 1;
    };
    if (state_ == State::Active && delay == target && mix_.remaining == 0 && mix_.current >= 1.0) {
        // Engaged and settled, the usual case: only the shifted voice is heard and the
        // delay stays, so no dry sample is read and no crossfade is computed.
        for (std::size_t i = 0; i < input.size(); ++i) {
            keepDry(clampSampleBySelect(input[i]));
        }
        // As the crossfade at its end gives it: the wet sample, bounded and sanitized.
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double v = clampSampleBySelect(wet[i]);
            output[i] = std::fabs(v) < 1e-30 ? 0.0 : v;
        }
        std::fill_n(sampleDelays_.begin(), input.size(), static_cast<std::int32_t>(delay));
    } else {
        for (std::size_t i = 0; i < input.size(); ++i) {
            keepDry(clampSample(input[i]));
            if (delay < target && quiet[slot(delay + 1)] != 0) {
                ++delay;  // holds the previous quiet sample once more
            } else if (delay > target && quiet[slot(delay)] != 0) {
                --delay;  // drops the quiet sample that was due
            }
            sampleDelays_[i] = static_cast<std::int32_t>(delay);
            const double dry = ring[slot(delay)];
            if (state_ == State::Off) {
                output[i] = dry;
            } else {
                output[i] = clampSample(equalPowerMix(mix_, dry, clampSample(wet[i])));
            }
        }
    }
    dryWrite_ = write;
    dryDelay_ = delay;
    quietRun_ = run;
    lastBlockLength_ = input.size();
}

bool PitchShifter::runEngine(std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t chunk = std::min(interval_, count - done);
        const float* in = engineInput_.data() + done;
        float* out = engineOutput_.data() + done;
        if (!engine_->process(&in, chunk, &out, chunk)) {
            return false;
        }
        done += chunk;
    }
    return true;
}

void PitchShifter::engage() {
    const float* history = history_.data();
    engine_->seek(&history, historyLength_, 1.0f);
    warmupRemaining_ = historyLength_;
    fadeRemaining_ = 0;
    alignWait_ = 0;
    mix_.setImmediately(0.0);
    state_ = State::WarmingUp;
}

// The dry delay it leaves behind is given back in the next pause.
void PitchShifter::resetEngine() {
    float* scratch = scratch_.data();
    engine_->flush(&scratch, interval_);
    warmupRemaining_ = fadeRemaining_ = 0;
    mix_.setImmediately(0.0);
}

void PitchShifter::clearDryDelay() {
    std::fill(dryRing_.begin(), dryRing_.end(), 0.0);
    std::fill(dryQuiet_.begin(), dryQuiet_.end(), std::uint8_t{0});
    dryWrite_ = 0;
    dryDelay_ = 0;
    quietRun_ = 0;
}

void PitchShifter::reset() {
    if (status_ != kReady) {
        return;
    }
    clearDryDelay();
    if (state_ == State::Off) {
        return;
    }
    resetEngine();
    state_ = State::Off;
    std::fill(history_.begin(), history_.end(), 0.0f);
    paramsChanged_ = true;
}

// The engine could not run this block: fall back to the undelayed voice for good.
void PitchShifter::fail(std::span<const double> input, std::span<double> output) {
    state_ = State::Off;
    warmupRemaining_ = fadeRemaining_ = 0;
    paramsChanged_ = false;
    mix_.setImmediately(0.0);
    status_ = kFailed;
    clearDryDelay();
    pushHistory(output.size());
    passThrough(input, output);
    for (std::size_t i = 0; i < output.size(); ++i) {
        output[i] = engineInput_[i];
    }
}

// Keeps the latest historyLength inputs, oldest first, so that engaging can seek with
// real signal.
void PitchShifter::pushHistory(std::size_t count) {
    const std::size_t length = historyLength_;
    if (count >= length) {
        std::copy(engineInput_.begin() + static_cast<std::ptrdiff_t>(count - length),
                  engineInput_.begin() + static_cast<std::ptrdiff_t>(count), history_.begin());
        return;
    }
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(count), history_.end(),
              history_.begin());
    std::copy(engineInput_.begin(), engineInput_.begin() + static_cast<std::ptrdiff_t>(count),
              history_.end() - static_cast<std::ptrdiff_t>(count));
}

}  // namespace vellantro::dsp
