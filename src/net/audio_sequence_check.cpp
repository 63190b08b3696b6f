// Audio datagram sequence and timestamp rule (network thread, under the transport mutex).
#include "net/audio_sequence_check.h"

namespace vellantro::net {

bool AudioSequenceCheck::accept(const FrameHeader& h) {
    if (h.type != static_cast<std::uint8_t>(MessageType::Audio) || h.length == 0 ||
        (h.length % 2) != 0 || h.length > kMaxAudioPayloadBytes) {
        return false;
    }
    if (havePrevious_) {
        if (h.sequence <= lastSequence_) {
            return false;
        }
        if (h.sequence == lastSequence_ + 1 &&
            ((h.timestamp - lastTimestamp_) & kTimestampMask) != lastLength_ / 2u) {
            return false;
        }
        // A larger jump means datagrams were lost: accepted as is.
    }
    havePrevious_ = true;
    lastSequence_ = h.sequence;
    lastTimestamp_ = h.timestamp & kTimestampMask;
    lastLength_ = h.length;
    return true;
}

}  // namespace vellantro::net
