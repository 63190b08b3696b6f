// Pad sound source: the cable audio thread's view of a pad's library sound, and the
// main thread's safe way to take it away.
#include "playback/pad_source.h"

#include <thread>

namespace vellantro::playback {

// Guards a pad's sound for the length of one audio-thread call: the scope object raises a mark,
// loads the pointer and lowers the mark on return. detach clears the pointer, then yields until
// the mark falls. The mark is one flag, not a count, so two guarded calls must not overlap.
class PadSource::Use {
  public:
    explicit Use(PadSource& source) : source_(source) {
        source_.inUse_.store(true, std::memory_order_seq_cst);
    }
    ~Use() { source_.inUse_.store(false, std::memory_order_release); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    LibrarySound* sound() const { return source_.sound_.load(std::memory_order_seq_cst); }

  private:
    PadSource& source_;
};

std::size_t PadSource::read(std::uint64_t position, std::span<float> out) {
    const Use use(*this);
    LibrarySound* sound = use.sound();
    return sound == nullptr ? 0 : sound->read(position, out);
}

bool PadSource::finished(std::uint64_t position) {
    const Use use(*this);
    const LibrarySound* sound = use.sound();
    return sound == nullptr || sound->hasStreamError() || position >= sound->length48k();
}

float PadSource::loudnessGain() {
    const Use use(*this);
    const LibrarySound* sound = use.sound();
    return sound == nullptr ? 1.0f : sound->loudness().normalisingGain;
}

void PadSource::detach() {
    // With the two steps swapped, a reader could mark and load the sound after the check, and the
    // caller would free it in use.
    sound_.store(nullptr, std::memory_order_seq_cst);
    while (inUse_.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

}  // namespace vellantro::playback
