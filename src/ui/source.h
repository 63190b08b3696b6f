// The sound source one soundboard pad hands to the soundboard: forwards reads to the
// pad's library sound. read and finished run on the cable audio thread (no allocation,
// lock or system call); setSound runs on the main thread before the pad is registered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "playback/library_sound.h"
#include "playback/sound_source.h"

namespace vellantro::ui {

class Source final : public playback::SoundSource {
  public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // 0 without a sound, else the sound's read at `position`.
    std::size_t read(std::uint64_t position, std::span<float> out) override;
    // True without a sound, after a stream error, or at or beyond the sound's length.
    bool finished(std::uint64_t position) override;

    // Main thread. Null while the pad is empty or its file is missing.
    void setSound(playback::LibrarySound* sound) { sound_.store(sound, std::memory_order_release); }
    playback::LibrarySound* sound() const { return sound_.load(std::memory_order_acquire); }

  private:
    std::atomic<playback::LibrarySound*> sound_{nullptr};
};

}  // namespace vellantro::ui
