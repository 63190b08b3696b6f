// Noise suppression for the voice path: a spectral suppressor (the speech DSP library's
// preprocessor) on whole 10 ms blocks of 48 kHz mono, ahead of the noise gate.
// configure: main thread, before processing or while the audio thread is away; it
// allocates the state. process and setStrength: audio thread; they allocate nothing,
// lock nothing and make no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct SpeexPreprocessState_;

namespace vellantro::dsp {

class NoiseSuppressor {
  public:
    static constexpr std::size_t kBlockFrames = 480;  // 10 ms at 48 kHz
    static constexpr std::uint32_t kSampleRateHz = 48000;
    // Strength 0 attenuates noise by kWeakestDb, strength 1 by kStrongestDb.
    static constexpr int kWeakestDb = 10;
    static constexpr int kStrongestDb = 45;

    NoiseSuppressor() = default;
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // Makes the suppressor's state (once) and forgets the noise it had learnt. False when
    // the library cannot make it; process then passes the voice through.
    bool configure(float strength);
    bool configured() const { return state_ != nullptr; }

    // Strength in [0, 1]; out-of-range and NaN values are clamped (NaN counts as 0.5).
    void setStrength(float strength);

    // Suppresses noise in `block` in place, one 10 ms block at a time. A block whose
    // length is not a whole number of 10 ms blocks passes unchanged.
    void process(std::span<float> block);

    // Attenuation in dB that a strength asks for (positive: how far noise is lowered).
    static int attenuationDb(float strength);

  private:
    SpeexPreprocessState_* state_ = nullptr;
    std::vector<std::int16_t> pcm_;  // kBlockFrames, the library works on 16-bit samples
};

}  // namespace vellantro::dsp
