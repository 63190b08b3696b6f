// ControlState changes and studio edits turned into voice-chain posts and soundboard
// commands, one producer at a time.
#include "audio/audio_control_sink.h"

namespace vellantro::audio {

// Starting from the configured record lets the first apply detect whether the control state really
// differs from what the chain already runs.
AudioControlSink::AudioControlSink(dsp::VoiceChain& voiceChain, playback::Soundboard& soundboard,
                                   const dsp::VoiceParams& configured)
    : voiceChain_(voiceChain), soundboard_(soundboard), lastParams_(configured) {}

bool AudioControlSink::apply(std::uint8_t action, const net::ControlState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The three actions are handled alike, since the state passed in already says what mute and
    // effects should be.
    if (action <= 2) {
        const std::uint8_t micOn = state.muted ? 0 : 1;
        const std::uint8_t effectsOn = state.effectsOn ? 1 : 0;
        if (lastParams_.micOn == micOn && lastParams_.effectsOn == effectsOn) {
            return true;
        }
        dsp::VoiceParams next = lastParams_;
        next.micOn = micOn;
        next.effectsOn = effectsOn;
        return postLocked(next);
    }
    if (action <= 5) {
        // Action 3 maps to index 0 and action 5 to index 2. An id of 0 marks an unset favourite
        // and never reaches the soundboard.
        const std::int32_t id = favourites_[action - 3u];
        return id != 0 && soundboard_.play(id);
    }
    return false;
}

bool AudioControlSink::setFavourite(std::uint32_t index, std::int32_t soundId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sound is looked up under the same lock that removeSound takes, so it cannot be removed
    // through this sink between the check and the store.
    if (index >= kFavourites || (soundId != 0 && !soundboard_.settingsOf(soundId).has_value())) {
        return false;
    }
    favourites_[index] = soundId;
    return true;
}

std::int32_t AudioControlSink::assignPad(playback::PadId pad, playback::SoundSource* source,
                                         playback::SoundSettings settings,
                                         std::int32_t requestedId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return soundboard_.addSound(pad, source, settings, requestedId);
}

// Leaves favourites_ untouched; a favourite pointing at the sound keeps its id until setFavourite
// changes it.
bool AudioControlSink::removeSound(std::int32_t soundId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return soundboard_.removeSound(soundId);
}

bool AudioControlSink::updateSoundSettings(std::int32_t soundId, playback::SoundSettings settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    return soundboard_.updateSettings(soundId, settings);
}

bool AudioControlSink::stopAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return soundboard_.stopAll();
}

bool AudioControlSink::play(std::int32_t soundId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return soundboard_.play(soundId);
}

bool AudioControlSink::applyVoiceParams(const dsp::VoiceParams& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Merging and posting under one lock means a mute arriving from the transport meanwhile cannot
    // be overwritten by an older micOn.
    dsp::VoiceParams next = params;
    next.micOn = lastParams_.micOn;
    next.effectsOn = lastParams_.effectsOn;
    return postLocked(next);
}

// Callers already hold mutex_, which is not recursive, so this must not lock it again. Storing
// into heldBack_ first replaces any older waiting record, so a stale one can never go out after a
// newer one. lastParams_ advances even when the queue is full, so later calls compare and merge
// against the newest request.
bool AudioControlSink::postLocked(const dsp::VoiceParams& next) {
    lastParams_ = next;
    heldBack_ = next;
    if (voiceChain_.post(*heldBack_)) {
        heldBack_.reset();
    }
    return true;
}

void AudioControlSink::serviceQueues(bool audioThreadReads) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Draining here makes this thread the queues' reader, so the flag may be false only while no
    // audio thread reads them. It runs before the retry below to make room for the held record.
    if (!audioThreadReads) {
        voiceChain_.applyQueuedParams();
        soundboard_.applyWhileSilent();
    }
    if (heldBack_ && voiceChain_.post(*heldBack_)) {
        heldBack_.reset();
        // The record just posted missed the drain above and would otherwise wait until the next
        // turn.
        if (!audioThreadReads) {
            voiceChain_.applyQueuedParams();
        }
    }
}

dsp::VoiceParams AudioControlSink::lastParams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastParams_;
}

std::int32_t AudioControlSink::favourite(std::uint32_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index out of range reads as 0, the same as an unset favourite.
    return index < kFavourites ? favourites_[index] : 0;
}

}  // namespace vellantro::audio
