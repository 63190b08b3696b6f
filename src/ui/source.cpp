// Pad sound source: the cable audio thread's view of a pad's library sound.
#include "ui/source.h"

namespace vellantro::ui {

std::size_t Source::read(std::uint64_t position, std::span<float> out) {
    playback::LibrarySound* sound = sound_.load(std::memory_order_acquire);
    return sound == nullptr ? 0 : sound->read(position, out);
}

bool Source::finished(std::uint64_t position) {
    playback::LibrarySound* sound = sound_.load(std::memory_order_acquire);
    return sound == nullptr || sound->hasStreamError() || position >= sound->length48k();
}

}  // namespace vellantro::ui
