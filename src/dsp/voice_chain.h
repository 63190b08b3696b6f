// The voice chain: noise suppression, gate, equalizer, pitch shifter, effects crossfade,
// automatic level, gain, ducking under sounds, sound mixing and the output limiter, one render
// block at a time. `process` runs on the audio thread; `post` on one control thread at a time;
// `status` on any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "core/spsc_queue.h"
#include "dsp/auto_level.h"
#include "dsp/equalizer.h"
#include "dsp/look_ahead_limiter.h"
#include "dsp/noise_gate.h"
#include "dsp/noise_suppressor.h"
#include "dsp/param_ramp.h"
#include "dsp/pitch_shifter.h"
#include "dsp/voice_params.h"

namespace vellantro::dsp {

// Mono, 48 kHz, blocks of at most 4096 frames and 32 sounds. The output lags the input by
// the limiter's look-ahead of 240 samples (5 ms), plus 480 samples (10 ms) of the voice
// while noise suppression is on, plus up to 3840 samples (80 ms) of the voice around a
// pitch or formant shift: the shifter's delay, which moves only in pauses,
// applies to the untouched and the processed voice alike (status() shows it). Parameters
// change only at block starts and glide over 960 samples.
class VoiceChain {
  public:
    static constexpr std::size_t kQueuedRecords = 7;
    static constexpr std::size_t kShifterBlockSize = 3072;
    static constexpr std::size_t kShifterInterval = 768;
    // Duck gain time constants: e^(-1/240) sinks in 5 ms, e^(-1/4800) recovers in 100 ms.
    static constexpr double kDuckDownCoefficient = 0.99584200184511;
    static constexpr double kDuckUpCoefficient = 0.9997916883665486;

    // Allocates every buffer. The current record and all queue slots hold the initial
    // VoiceParams; `process` refuses every block until `configure` has run.
    explicit VoiceChain(PeakSearch limiterPeakSearch = PeakSearch::BlockMaxima);

    VoiceChain(const VoiceChain&) = delete;
    VoiceChain& operator=(const VoiceChain&) = delete;

    // Main thread, once, before the audio thread starts (it allocates the shifter's
    // engine). Stores `params`, resets every stage to them without ramps, empties the
    // queue and the limiter.
    void configure(const VoiceParams& params);

    // Control thread; calls must not overlap (the remote control sink serialises them).
    // Queues a copy of `params` for the start of the next accepted block. Returns false
    // and changes nothing when seven records are already waiting.
    bool post(const VoiceParams& params);

    // Audio thread; allocates nothing, locks nothing, makes no system call.
    // `voice` is empty (no voice this block) or at least as long as `out`, the block.
    // Refuses the block, zeroing `out` and leaving the queue alone, when the chain is not
    // configured, `out` is longer than 4096, there are more than 32 sources, `voice` is
    // too short, a source's slot is 32 or more, two sources share a slot, or a source
    // has frames but no samples. Otherwise applies the queued records, fills `out` and
    // returns true.
    bool process(std::span<const float> voice, std::span<const MixSource> sources,
                 std::span<float> out);

    // Any thread: the last accepted block's output peak and the shifter's latency.
    VoiceChainStatus status() const;

    // In place of `process` while no audio thread calls it (no cable stream runs): the
    // consumer side, applying every queued record in order, so the latest one holds.
    void applyQueuedParams() { drainQueue(); }

  private:
    bool acceptsBlock(std::span<const float> voice, std::span<const MixSource> sources,
                      std::size_t frames) const;
    void drainQueue();
    void applyRecord(const VoiceParams& params);
    std::span<const float> suppressNoise(std::span<const float> voice, std::size_t frames);
    void runVoicePath(std::span<const float> voice, std::size_t frames);
    std::size_t mixSounds(std::span<const MixSource> sources, std::size_t frames);

    VoiceParams current_;
    NoiseSuppressor suppressor_;
    ParamRamp suppression_;           // 0 the voice as it came, 1 the suppressed voice
    bool suppressorRunning_ = false;  // it processed the last voice block
    NoiseGate gate_;
    Equalizer equalizer_;
    PitchShifter shifter_;

    ParamRamp crossfade_;  // 0 untouched voice, 1 processed voice
    AutoLevel autoLevel_;
    ParamRamp autoLevelMix_;  // 0 the voice as it is, 1 the automatically levelled voice
    ParamRamp gain_;
    ParamRamp duckAmount_;
    std::array<ParamRamp, kMaxSources> sourceGains_{};
    double duckGain_ = 1.0;

    std::vector<double> processedVoice_;  // gated and equalized, kMaxBlockFrames
    std::vector<double> shiftedVoice_;    // the shifter's output, kMaxBlockFrames
    // The untouched voice, delayed sample by sample as the shifter delays its own dry
    // branch, so that the effects crossfade mixes two signals of the same moment.
    std::vector<double> dryVoice_;     // kMaxBlockFrames
    std::vector<float> cleanedVoice_;  // kMaxBlockFrames, the voice after suppression
    std::vector<double> rawRing_;      // the shifter's largest latency + 1 raw samples
    std::size_t rawWrite_ = 0;
    std::vector<double> soundSum_;  // the block's sounds after their gains
    LookAheadLimiter limiter_;

    core::SpscQueue<VoiceParams, kQueuedRecords> queue_;

    std::atomic<float> outputPeak_{0.0f};
    std::atomic<std::int64_t> shifterLatency_{0};
    std::atomic<std::int64_t> suppressorLatency_{0};
    static_assert(std::atomic<float>::is_always_lock_free &&
                      std::atomic<std::int64_t>::is_always_lock_free,
                  "the audio thread publishes through lock-free atomics only");
    bool configured_ = false;
};

}  // namespace vellantro::dsp
