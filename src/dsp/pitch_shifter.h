// Pitch and formant shifter for the live voice chain: engages the phase-vocoder engine
// only while a shift is requested, hides its start-up behind a warm-up and 20 ms
// crossfades, and passes the voice through when anything fails. Audio thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/param_ramp.h"

namespace vellantro::dsp {

class PhaseVocoder;

// The engaged shifter delays the voice by blockSize + interval samples (3840, 80 ms,
// with the chain's 3072/768): the analysis window's peak sits half a block in, and split
// computation spreads each block's work over the next interval at the cost of one more
// interval of delay. In exchange the cost per 10 ms period stays nearly constant.
//
// The dry voice is crossfaded with the shifted one only when both are equally late, or
// every toggle would skip or repeat 80 ms of speech. So the dry branch runs through a
// delay line whose delay moves between 0 (no shift) and the engine's latency only on
// quiet samples: one held sample adds a sample of delay, one dropped sample gives one
// back. A shift is faded in once the delay has reached the latency, and after a shift
// ends the latency is given back in the next pause. Only if no quiet moment comes within
// a second of a request is the missing delay added at once.
class PitchShifter {
  public:
    enum Status : std::uint8_t {
        kNotConfigured = 0,
        kReady = 1,
        kInvalidConfiguration = 2,
        kFailed = 3,
    };
    enum class State : std::uint8_t {
        Off = 0,
        WarmingUp = 1,
        FadingIn = 2,
        Active = 3,
        FadingOut = 4
    };

    static constexpr std::size_t kMaxBlockSamples = 4096;
    static constexpr double kMaxSemitones = 12.0;
    static constexpr std::uint64_t kFadeSamples = kRampSamples;  // 20 ms crossfades
    // A sample may be held or dropped to move the dry delay when it and the 95 before it
    // are all at or below -50 dBFS: a pause (the closed gate gives exact zeros), never
    // the zero crossings inside a word.
    static constexpr double kQuietLevel = 0.0031622776601683794;
    static constexpr std::uint32_t kQuietRunSamples = 96;
    // How long an engaged shift waits for quiet samples before taking the delay at once.
    static constexpr std::uint64_t kAlignWaitSamples = 48000;

    PitchShifter();
    ~PitchShifter();
    PitchShifter(const PitchShifter&) = delete;
    PitchShifter& operator=(const PitchShifter&) = delete;

    // Main or audio thread, before processing. Allocates the engine and every buffer.
    // Returns kReady, kInvalidConfiguration (blockSize outside [512, 16384], interval 0,
    // or blockSize < 2 * interval) or kFailed (allocation failed). Any status but kReady
    // leaves the shifter passing its input through with latency 0.
    std::uint8_t configure(std::size_t blockSize, std::size_t interval, bool splitComputation);

    // Audio thread. Both values are clamped to [-12, 12], non-finite -> 0. A change is
    // acted on at the start of the next process() call.
    void setShift(double pitchSemitones, double formantSemitones);

    // Audio thread; allocates nothing, locks nothing, no system calls. `input` and
    // `output` must have equal length of at most 4096, otherwise the output is zeroed.
    void process(std::span<const double> input, std::span<double> output);

    // Audio thread: drops the engine's state and the input history (used when the
    // microphone is switched); a still-requested shift re-engages on the next block.
    void reset();

    // Samples of delay between input and output at the end of the last block: 0 with
    // no shift, the engine's latency while a shift is heard, in between while the dry
    // delay is still moving.
    std::int64_t latency() const { return dryDelay_; }
    // The delay of each output sample of the last block, so that a caller can delay a
    // signal of its own in step (the chain's untouched voice). Empty before the first
    // block.
    std::span<const std::int32_t> sampleDelays() const {
        return {sampleDelays_.data(), lastBlockLength_};
    }
    // The largest delay latency() and sampleDelays() can show; 0 unless ready.
    std::int64_t maxLatency() const { return engineLatency_; }

    std::uint8_t status() const { return status_; }
    State state() const { return state_; }

  private:
    void engage();
    void resetEngine();
    void fail(std::span<const double> input, std::span<double> output);
    void pushHistory(std::size_t count);
    bool runEngine(std::size_t count);
    void passThrough(std::span<const double> input, std::span<double> output);
    void mixBlock(std::span<const double> input, std::span<double> output);
    void clearDryDelay();

    std::uint8_t status_ = kNotConfigured;
    State state_ = State::Off;
    ParamRamp mix_;
    double pitchSemitones_ = 0.0;
    double formantSemitones_ = 0.0;
    bool paramsChanged_ = false;
    std::uint64_t warmupRemaining_ = 0;
    std::uint64_t fadeRemaining_ = 0;
    std::size_t blockSize_ = 0;
    std::size_t interval_ = 0;
    std::size_t historyLength_ = 0;
    std::int64_t engineLatency_ = 0;
    std::int64_t dryDelay_ = 0;
    std::uint64_t alignWait_ = 0;
    std::size_t lastBlockLength_ = 0;

    std::unique_ptr<PhaseVocoder> engine_;
    std::vector<float> engineInput_;
    std::vector<float> engineOutput_;
    std::vector<float> history_;
    std::vector<float> scratch_;
    // The latest engineLatency + 1 input samples, for the delayed dry branch, each with
    // whether it ends a quiet run, and the length of the current run.
    std::vector<double> dryRing_;
    std::vector<std::uint8_t> dryQuiet_;
    std::size_t dryWrite_ = 0;
    std::uint32_t quietRun_ = 0;
    std::vector<std::int32_t> sampleDelays_;
};

}  // namespace vellantro::dsp
