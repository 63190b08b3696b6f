// Capture ring allocation and the padded read (audio thread).
#include "device/capture_ring.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "device/audio_streams.h"

namespace vellantro::device {

// Refuses to exist without a usable ring, and turns short reads into full ones.
CaptureRing::CaptureRing(const char* owner) : ring_(kCaptureRingSamples) {
    if (!ring_.valid()) {
        throw std::runtime_error(std::string(owner) + ": ring allocation failed");
    }
}

std::uint64_t CaptureRing::readPadded(std::span<float> out) {
    const std::uint64_t got = ring_.read(out.data(), out.size());
    // With 480 samples wanted and 300 stored, samples 300 to 479 become zero; a full read leaves
    // nothing to fill.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0.0f);
    return out.size();
}

}  // namespace vellantro::device
