// The one road into the voice chain's parameter queue and the soundboard's command
// queue: every producer (network thread through the transport, hotkeys through the
// transport, the studio directly) goes through this sink's mutex, so each of those
// single-producer queues sees one producer at a time.
//
// Lock order: the transport mutex (held when `apply` and `setFavourite` are called),
// then this sink's mutex. The sink never calls the transport.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "dsp/voice_chain.h"
#include "dsp/voice_params.h"
#include "net/control_action_sink.h"
#include "playback/soundboard.h"
#include "playback/soundboard_control.h"

namespace vellantro::audio {

class AudioControlSink : public net::ControlActionSink, public playback::SoundboardControl {
  public:
    static constexpr std::size_t kFavourites = 3;

    // `voiceChain` and `soundboard` are not owned and must outlive the sink;
    // `configured` is the record the voice chain was configured with.
    AudioControlSink(dsp::VoiceChain& voiceChain, playback::Soundboard& soundboard,
                     const dsp::VoiceParams& configured);

    // Transport side (transport mutex held).
    // 0, 1, 2: posts micOn = !muted and effectsOn when either differs from the last
    // record posted (true without posting otherwise); 3..5 play favourite 1..3. False
    // for a full soundboard queue, an unset or unknown favourite, or any other action.
    bool apply(std::uint8_t action, const net::ControlState& state) override;
    // Favourite `index` (0..2) plays the registered sound `soundId`; 0 unsets it (its
    // sound was removed).
    bool setFavourite(std::uint32_t index, std::int32_t soundId) override;

    // Studio side: each forwards one call under the sink mutex and returns its result.
    std::int32_t assignPad(playback::PadId pad, playback::SoundSource* source,
                           playback::SoundSettings settings, std::int32_t requestedId) override;
    bool removeSound(std::int32_t soundId) override;
    bool updateSoundSettings(std::int32_t soundId, playback::SoundSettings settings) override;
    bool stopAll();
    bool play(std::int32_t soundId) override;
    // Posts `params` with micOn and effectsOn kept from the last record: mute and
    // effects belong to the ControlState, never to this path.
    bool applyVoiceParams(const dsp::VoiceParams& params);

    // Main loop, every turn. `audioThreadReads`: a cable stream's audio thread runs the
    // voice chain and the soundboard now. When none does, the queues are served here
    // (the latest parameters applied, plays dropped), so nothing waits for a cable that
    // may never come. Then a record held back by a full queue is posted.
    void serviceQueues(bool audioThreadReads);

    // Copies for the studio.
    dsp::VoiceParams lastParams() const;
    std::int32_t favourite(std::uint32_t index) const;

  private:
    // Sink mutex held: `next` becomes the last record. A full queue never refuses it:
    // it waits in `heldBack_` (every record is whole, so only the newest matters) and
    // goes out with the next post or serviceQueues.
    bool postLocked(const dsp::VoiceParams& next);

    dsp::VoiceChain& voiceChain_;
    playback::Soundboard& soundboard_;
    mutable std::mutex mutex_;
    dsp::VoiceParams lastParams_;
    std::optional<dsp::VoiceParams> heldBack_;
    std::array<std::int32_t, kFavourites> favourites_{};
};

}  // namespace vellantro::audio
