// AudioRing: capacity clamp and the checked allocation; transfers run on the network
// thread (write) and the pump thread (read).
#include "net/audio_ring.h"

#include <algorithm>
#include <stdexcept>

namespace vellantro::net {

namespace {

std::uint64_t clampCapacity(std::uint64_t requested) {
    return std::clamp(requested, AudioRing::kMinCapacityFrames, AudioRing::kMaxCapacityFrames);
}

}  // namespace

AudioRing::AudioRing(std::uint64_t capacityFrames) : ring_(clampCapacity(capacityFrames)) {
    if (!ring_.valid()) {
        throw std::runtime_error("vellantro::net::AudioRing: ring allocation failed");
    }
}

std::uint64_t AudioRing::write(const std::int16_t* samples, std::uint64_t count) {
    return ring_.write(samples, count);
}

std::uint64_t AudioRing::read(std::int16_t* buffer, std::uint64_t count) {
    return ring_.read(buffer, count);
}

}  // namespace vellantro::net
