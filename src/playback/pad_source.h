// The sound source one pad hands to the soundboard: forwards reads to the pad's library
// sound, which the pad bank may take away and free while the soundboard still holds the
// source. read, finished and loudnessGain run on the cable audio thread (no allocation, lock or
// system call); setSound and detach on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "playback/library_sound.h"
#include "playback/sound_source.h"

namespace vellantro::playback {

class PadSource final : public SoundSource {
  public:
    PadSource() = default;
    PadSource(const PadSource&) = delete;
    PadSource& operator=(const PadSource&) = delete;

    // 0 without a sound, else the sound's read at `position`.
    std::size_t read(std::uint64_t position, std::span<float> out) override;
    // True without a sound, after a stream error, or at or beyond the sound's length.
    bool finished(std::uint64_t position) override;
    // The sound's normalising gain; 1 without a sound.
    float loudnessGain() override;

    // Main thread, before the source is registered or with no sound attached. Null
    // while the pad is empty or its file is missing.
    void setSound(LibrarySound* sound) { sound_.store(sound, std::memory_order_seq_cst); }
    LibrarySound* sound() const { return sound_.load(std::memory_order_acquire); }

    // Main thread: takes the sound away and returns once no read or finished call can
    // still be using it, so the caller may free it. The wait is one read at most.
    void detach();

  private:
    // The audio thread marks its use before it loads the sound and clears it after;
    // detach stores null before it looks at the mark. Both sides are sequentially
    // consistent, so either the reader sees null or detach sees the mark and waits.
    class Use;

    std::atomic<LibrarySound*> sound_{nullptr};
    std::atomic<bool> inUse_{false};
};

}  // namespace vellantro::playback
