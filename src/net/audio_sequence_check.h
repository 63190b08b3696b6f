// The per-session rule for audio datagrams: type, size, a rising sequence whose
// timestamp moves with it, and recovery from a datagram that jumped where it should not.
// Guarded by the transport mutex; reset at every admission and close.
#pragma once

#include <cstdint>

#include "net/protocol.h"

namespace vellantro::net {

// What the check made of one audio datagram header.
enum class AudioVerdict : std::uint8_t {
    Accepted = 0,        // continues the stream, possibly after lost datagrams
    Resynchronised = 1,  // starts the stream over on a sequence that kept arriving
    Malformed = 2,       // not audio, empty, odd or too long
    Late = 3,            // sequence not newer than the last accepted one
    Implausible = 4,     // newer sequence, but its timestamp does not move with it
};

[[nodiscard]] const char* audioVerdictName(AudioVerdict verdict);

// True for the verdicts whose samples go on to the audio ring.
[[nodiscard]] constexpr bool admitsAudio(AudioVerdict verdict) {
    return verdict == AudioVerdict::Accepted || verdict == AudioVerdict::Resynchronised;
}

// A jump of the sequence is believed only when the timestamp (the sample position)
// moves with it: at least one and at most kMaxAudioSamples samples per skipped
// datagram, and never more than kMaxLeadSamples (1 s) ahead. Anything else is dropped,
// so a single datagram can never push the expected sequence out of the phone's reach.
// Rejected datagrams that follow one another consistently form a challenger track;
// after kResyncDatagrams of them in a row, with no accepted datagram in between, the
// challenger becomes the stream. A forged datagram that was believed therefore costs
// at most a few datagrams of the real phone's audio, and a phone that restarts its
// numbering is followed within the same few datagrams.
class AudioSequenceCheck {
  public:
    static constexpr std::uint32_t kMaxLeadSamples = 48000;  // 1 s at 48 kHz
    static constexpr std::uint32_t kResyncDatagrams = 3;

    [[nodiscard]] AudioVerdict check(const FrameHeader& header);
    // check(header) is one of the admitting verdicts.
    bool accept(const FrameHeader& header) { return admitsAudio(check(header)); }
    // Forgets the stream (a new session starts); the totals below are kept.
    void reset();

    // Totals since construction, over all sessions.
    std::uint64_t lateTotal() const { return late_; }
    std::uint64_t implausibleTotal() const { return implausible_; }
    std::uint64_t resyncTotal() const { return resyncs_; }

  private:
    struct Track {
        std::uint32_t sequence = 0;
        std::uint32_t timestamp = 0;  // 24 bits used
        std::uint16_t length = 0;     // bytes
    };
    static Track trackOf(const FrameHeader& header);
    // `header` is a believable successor of `track`.
    static bool follows(const Track& track, const FrameHeader& header);

    bool havePrevious_ = false;
    Track last_;
    bool haveChallenger_ = false;
    Track challenger_;
    std::uint32_t challengerRun_ = 0;
    std::uint64_t late_ = 0;
    std::uint64_t implausible_ = 0;
    std::uint64_t resyncs_ = 0;
};

}  // namespace vellantro::net
