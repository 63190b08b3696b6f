// Audio datagram sequence and timestamp rule (network thread, under the transport mutex).
#include "net/audio_sequence_check.h"

namespace vellantro::net {

// Judges each audio header against two tracks: the last believed header and a challenger built
// from refused ones. check turns away headers of the wrong shape before either track is touched,
// then asks follows whether the header continues the believed track. If it doesn't, the same test
// is put to the challenger, which replaces the believed track once its run is long enough.
const char* audioVerdictName(AudioVerdict verdict) {
    switch (verdict) {
        case AudioVerdict::Accepted:
            return "accepted";
        case AudioVerdict::Resynchronised:
            return "resynchronised";
        case AudioVerdict::Malformed:
            return "malformed";
        case AudioVerdict::Late:
            return "late";
        case AudioVerdict::Implausible:
            return "implausible";
    }
    return "unknown";
}

AudioSequenceCheck::Track AudioSequenceCheck::trackOf(const FrameHeader& h) {
    return {h.sequence, h.timestamp & kTimestampMask, h.length};
}

bool AudioSequenceCheck::follows(const Track& track, const FrameHeader& h) {
    // Sequences must strictly rise; this also keeps the unsigned subtraction below from wrapping.
    if (h.sequence <= track.sequence) {
        return false;
    }
    // Masking carries the 24-bit position across its wrap: from 0xFFFF00 to 0x0000E0 the advance
    // is 480.
    const std::uint32_t advance = (h.timestamp - track.timestamp) & kTimestampMask;
    const std::uint32_t own = track.length / 2u;
    const std::uint64_t skipped = std::uint64_t{h.sequence - track.sequence} - 1u;
    if (skipped == 0) {
        return advance == own;
    }
    if (advance < own) {
        return false;
    }
    const std::uint64_t lead = advance - own;  // samples of the skipped datagrams
    // With a 960-byte track (480 samples), a step from sequence 10 to 13 skips 2; an advance of
    // 1440 leaves a lead of 960, which must lie between 2 and 2 * kMaxAudioSamples.
    return lead >= skipped && lead <= skipped * kMaxAudioSamples && lead <= kMaxLeadSamples;
}

AudioVerdict AudioSequenceCheck::check(const FrameHeader& h) {
    if (h.type != static_cast<std::uint8_t>(MessageType::Audio) || h.length == 0 ||
        (h.length % 2) != 0 || h.length > kMaxAudioPayloadBytes) {
        return AudioVerdict::Malformed;
    }
    if (!havePrevious_ || follows(last_, h)) {
        havePrevious_ = true;
        last_ = trackOf(h);
        haveChallenger_ = false;
        return AudioVerdict::Accepted;
    }
    const AudioVerdict verdict =
        h.sequence <= last_.sequence ? AudioVerdict::Late : AudioVerdict::Implausible;
    if (haveChallenger_ && follows(challenger_, h)) {
        ++challengerRun_;
    } else {
        haveChallenger_ = true;
        challengerRun_ = 1;
    }
    // The newest refused header becomes the challenger either way, so a run of 1 starts from this
    // one. The third consistent header in a row is admitted; the two before it were counted as
    // late or implausible.
    challenger_ = trackOf(h);
    if (challengerRun_ >= kResyncDatagrams) {
        last_ = challenger_;
        haveChallenger_ = false;
        ++resyncs_;
        return AudioVerdict::Resynchronised;
    }
    if (verdict == AudioVerdict::Late) {
        ++late_;
    } else {
        ++implausible_;
    }
    return verdict;
}

// The tracks keep their old contents, but the cleared flags stop check from comparing with them,
// so the next well-formed header is accepted whatever its sequence.
void AudioSequenceCheck::reset() {
    havePrevious_ = false;
    haveChallenger_ = false;
    challengerRun_ = 0;
}

}  // namespace vellantro::net
