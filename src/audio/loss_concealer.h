// Stands in for missing voice samples without a click: continues the last waveform by
// repeating its pitch period, fades it to silence, and cross-fades into the real samples
// when they come back. One instance per side of the jitter buffer (the pump thread for
// lost datagrams, the render thread for underruns); no allocation, lock or system call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellantro::audio {

// The trade-off: a longer continuation hides longer holes, but a repeated period that
// goes on too long buzzes. Speech sounds natural for about one syllable fragment, so the
// repetition fades to silence over 10 ms (at 48 kHz); what follows is silence. The pitch
// is searched between 2 ms (500 Hz) and 15 ms (67 Hz) in the last 20 ms of real audio.
//
// - observe: real samples in stream order (those written or played); keeps the history.
// - conceal: `count` stand-in samples; consecutive calls continue one concealment. A
//   call with no samples starts one without output (the next real samples are faded in
//   from the continuation, as after a cut in the stream).
// - blend: real samples after a concealment: their first kCrossFadeFrames are blended
//   from the continuation into the real signal, and the concealment ends. Without a
//   concealment in progress it changes nothing.
// - admit: blend, then observe.
class LossConcealer {
  public:
    static constexpr std::size_t kHistoryFrames = 960;
    static constexpr std::size_t kMinPeriodFrames = 96;
    static constexpr std::size_t kMaxPeriodFrames = 720;
    static constexpr std::size_t kFadeOutFrames = 480;
    static constexpr std::size_t kCrossFadeFrames = 120;

    void observe(const std::int16_t* samples, std::size_t count);
    void conceal(std::int16_t* out, std::size_t count);
    void blend(std::int16_t* samples, std::size_t count);
    void admit(std::int16_t* samples, std::size_t count) {
        blend(samples, count);
        observe(samples, count);
    }

    // Forgets the history and any concealment in progress (a new stream).
    void reset();

    bool concealing() const { return concealing_; }
    // The period the current (or last) concealment repeats, in frames.
    std::size_t period() const { return period_; }

  private:
    std::size_t findPeriod() const;
    // The continuation's sample `index` frames into the concealment, with its fade.
    float continuation(std::size_t index) const;
    std::int16_t historyAt(std::size_t fromOldest) const;

    std::array<std::int16_t, kHistoryFrames> history_{};  // circular, oldest at head_
    std::size_t head_ = 0;
    bool concealing_ = false;
    std::size_t period_ = kMinPeriodFrames;
    std::size_t position_ = 0;  // frames concealed so far in this concealment
};

}  // namespace vellantro::audio
