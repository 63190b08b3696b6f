// Registry and command queue (control side), voices, gain ramps and fade tails (audio
// side) of the soundboard.
#include "playback/soundboard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellantro::playback {
namespace {
constexpr float kGainStepPerSample = 1.0f / 96.0f;  // a full change takes 2 ms
// Turns the remaining tail count into a fraction, so a tail falls in a straight line and reaches 0
// with its last sample.
constexpr float kFadeStep = 1.0f / static_cast<float>(kFadeTailSamples);
}  // namespace

float sanitizeSoundGain(float gain) {
    // NaN and both infinities become silence. The test must come first, since clamp would let NaN
    // through into the mix.
    if (!std::isfinite(gain))
        return 0.0f;
    return std::clamp(gain, 0.0f, 1.0f);
}

// One block of kMaxRenderFrames per voice is allocated here, so render needs no allocation on the
// audio thread.
Soundboard::Soundboard() : buffers_(new float[kSoundboardVoices * kMaxRenderFrames]()) {
    // Each entry keeps its slot number for good; it ties the control side's entry to the audio
    // side's slots_, playingMask_ bit and position.
    for (std::uint32_t i = 0; i < kSoundboardSlots; ++i)
        registry_[i].slot = i;
}

bool Soundboard::enqueue(const SoundCommand& command) {
    return queue_.push(command);
}

const Soundboard::SoundEntry* Soundboard::entryOf(std::int32_t id) const {
    // 0 marks a free entry, so looking it up would wrongly find the first unused one.
    if (id == 0)
        return nullptr;
    for (const SoundEntry& entry : registry_) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

std::int32_t Soundboard::addSound(PadId pad, SoundSource* source, SoundSettings settings,
                                  std::int32_t requested) {
    // A pad id holds the bank in its high byte and the position in the low one: 259 is bank 1,
    // position 3, and becomes index 1 * 8 + 3 = 11.
    const unsigned bank = pad / 256u;
    const unsigned position = pad % 256u;
    if (position > 7 || bank > 3 || source == nullptr)
        return 0;
    const std::size_t padIndex = bank * 8 + position;
    if (pads_[padIndex] != 0)
        return 0;
    const auto free = std::find_if(registry_.begin(), registry_.end(),
                                   [](const SoundEntry& e) { return e.id == 0; });
    if (free == registry_.end())
        return 0;
    settings.gain = sanitizeSoundGain(settings.gain);
    const std::int32_t id = requested != 0 ? requested : nextId_;
    // 0 means a free entry and -1 is refused too. A requested id that is already in use fails
    // rather than replacing the sound.
    if (id == 0 || id == -1 || entryOf(id) != nullptr)
        return 0;
    // The command goes out before the registry changes, so a failed push leaves no sound
    // registered that the audio side never heard of.
    if (!enqueue({SoundCommandKind::SetSlot, free->slot, source, settings}))
        return 0;
    free->id = id;
    free->source = source;
    free->settings = settings;
    pads_[padIndex] = id;
    // Keeps generated ids above every id given so far, requested ones included. The guard prevents
    // id + 1 from overflowing at the largest value.
    if (id < std::numeric_limits<std::int32_t>::max())
        nextId_ = std::max(nextId_, id + 1);
    return id;
}

bool Soundboard::updateSettings(std::int32_t id, SoundSettings settings) {
    SoundEntry* entry = const_cast<SoundEntry*>(entryOf(id));
    if (entry == nullptr)
        return false;
    settings.gain = sanitizeSoundGain(settings.gain);
    // Pushed first for the same reason as in addSound: the settings kept here must not run ahead
    // of a command that was never queued.
    if (!enqueue({SoundCommandKind::UpdateSettings, entry->slot, nullptr, settings}))
        return false;
    entry->settings = settings;
    return true;
}

bool Soundboard::removeSound(std::int32_t id) {
    SoundEntry* entry = const_cast<SoundEntry*>(entryOf(id));
    // Success means only that the command is queued. The audio side can go on reading the source
    // until it applies ClearSlot, so the source must outlive this call.
    if (entry == nullptr || !enqueue({SoundCommandKind::ClearSlot, entry->slot, nullptr, {}}))
        return false;
    for (std::int32_t& pad : pads_) {
        if (pad == id)
            pad = 0;
    }
    // Resetting the entry would also wipe its slot number, which must survive for the next sound
    // that takes this entry.
    const std::uint32_t slot = entry->slot;
    *entry = SoundEntry{};
    entry->slot = slot;
    return true;
}

// True means the command was queued, not that sound is heard: start turns a play of a sounding
// slot into a stop.
bool Soundboard::play(std::int32_t id) {
    const SoundEntry* entry = entryOf(id);
    return entry != nullptr && enqueue({SoundCommandKind::Play, entry->slot, nullptr, {}});
}

bool Soundboard::stopAll() {
    return enqueue({SoundCommandKind::StopAll, 0, nullptr, {}});
}

std::optional<SoundSettings> Soundboard::settingsOf(std::int32_t id) const {
    const SoundEntry* entry = entryOf(id);
    if (entry == nullptr)
        return std::nullopt;
    return entry->settings;
}

// Reports the state after the last completed render, so a play just queued isn't visible yet. A
// voice that only fades out counts as not playing, since render sets the bit only while a source
// is attached.
bool Soundboard::isPlaying(std::int32_t id) const {
    const SoundEntry* entry = entryOf(id);
    return entry != nullptr &&
           (playingMask_.load(std::memory_order_acquire) >> entry->slot & 1u) != 0;
}

std::uint64_t Soundboard::positionOf(std::int32_t id) const {
    const SoundEntry* entry = entryOf(id);
    // isPlaying must come first: its acquire load pairs with the release store in render, which
    // makes the relaxed position at least as new as the mask that was seen.
    return entry != nullptr && isPlaying(id)
               ? positions_[entry->slot].load(std::memory_order_relaxed)
               : 0;
}

std::optional<PadId> Soundboard::padOf(std::int32_t id) const {
    if (id == 0)
        return std::nullopt;
    for (std::size_t i = 0; i < pads_.size(); ++i) {
        if (pads_[i] == id)
            return makePadId(static_cast<unsigned>(i / 8), static_cast<unsigned>(i % 8));
    }
    return std::nullopt;
}

SoundboardStats Soundboard::stats() const {
    return {steals_.load(std::memory_order_relaxed), underruns_.load(std::memory_order_relaxed),
            activeVoices_.load(std::memory_order_acquire)};
}

// Detaches the source at once and lets the voice fade from the last sample it put out, because a
// jump to zero would click. A voice that was already at zero needs no tail.
void Soundboard::cut(SoundVoice& voice) noexcept {
    voice.source = nullptr;
    voice.position = 0;
    voice.loop = false;
    if (voice.lastSample != 0.0f) {
        voice.fadeValue = voice.lastSample;
        voice.fadeCount = kFadeTailSamples;
    } else {
        voice.fadeValue = 0.0f;
        voice.fadeCount = 0;
    }
}

// Changes voices and slots without any lock, so it may run only on the side that renders.
void Soundboard::apply(const SoundCommand& command) noexcept {
    switch (command.kind) {
        case SoundCommandKind::SetSlot:
            if (command.slot < kSoundboardSlots)
                slots_[command.slot] = {command.source, command.settings};
            break;
        case SoundCommandKind::Play:
            start(command.slot);
            break;
        case SoundCommandKind::UpdateSettings:
            if (command.slot < kSoundboardSlots) {
                slots_[command.slot].settings = command.settings;
                SoundVoice* voice = busyVoiceOf(command.slot);
                if (voice != nullptr && voice->source != nullptr) {
                    // Loop and ducking switch at once, but only the target gain is set:
                    // renderVoice moves the current gain there in steps of 1/96, so going from 1.0
                    // to 0.5 takes 48 samples.
                    voice->loop = command.settings.loop;
                    voice->ducks = command.settings.ducks;
                    voice->targetGain = playGain(command.settings, *voice->source);
                }
            }
            break;
        case SoundCommandKind::ClearSlot:
            if (command.slot < kSoundboardSlots) {
                SoundVoice* voice = busyVoiceOf(command.slot);
                // The voice must let go of the source before the slot is cleared, as the sound may
                // cease to exist once this command is done.
                if (voice != nullptr && voice->source != nullptr)
                    cut(*voice);
                slots_[command.slot] = {};
            }
            break;
        case SoundCommandKind::StopAll:
            for (SoundVoice& voice : voices_) {
                // Voices that are already fading have no source and keep their tail; cutting them
                // again would start it over.
                if (voice.source != nullptr)
                    cut(voice);
            }
            break;
    }
}

// Also finds a voice that is merely fading, which is why callers test `source` themselves. The
// first match is enough, since start reuses a slot's busy voice and so never gives a slot two.
Soundboard::SoundVoice* Soundboard::busyVoiceOf(std::uint64_t slot) noexcept {
    for (SoundVoice& voice : voices_) {
        if (voice.busy() && voice.slot == slot)
            return &voice;
    }
    return nullptr;
}

float Soundboard::playGain(const SoundSettings& settings, SoundSource& source) noexcept {
    return settings.normalise ? settings.gain * source.loudnessGain() : settings.gain;
}

void Soundboard::start(std::uint32_t s) noexcept {
    if (s >= kSoundboardSlots || slots_[s].source == nullptr)
        return;
    const SoundSlot& slot = slots_[s];
    SoundVoice* chosen = busyVoiceOf(s);
    if (chosen != nullptr && chosen->source != nullptr) {
        cut(*chosen);  // a second play of a playing sound stops it
        return;
    }
    // A voice of this slot that is only fading is reused.
    if (chosen == nullptr) {
        for (SoundVoice& voice : voices_) {
            if (!voice.busy()) {
                chosen = &voice;
                break;
            }
        }
    }
    // With no idle voice, one is stolen: the earliest started with the same source if there is
    // one, otherwise the earliest of them all. With ages 5, 2 and 9, where 5 and 9 play this
    // source, the voice of age 5 goes.
    if (chosen == nullptr) {
        SoundVoice* oldestSame = nullptr;
        SoundVoice* oldest = nullptr;
        for (SoundVoice& voice : voices_) {
            if (oldest == nullptr || voice.age < oldest->age)
                oldest = &voice;
            if (voice.source == slot.source &&
                (oldestSame == nullptr || voice.age < oldestSame->age)) {
                oldestSame = &voice;
            }
        }
        chosen = oldestSame != nullptr ? oldestSame : oldest;
        steals_.fetch_add(1, std::memory_order_relaxed);
        cut(*chosen);
    }
    // The fade fields are left alone, so the tail of a stolen or reused voice keeps sounding
    // beneath the new sound.
    chosen->source = slot.source;
    chosen->position = 0;
    chosen->slot = s;
    chosen->targetGain = playGain(slot.settings, *slot.source);
    // Starts at the target, so the beginning of a sound isn't softened by a ramp from the voice's
    // previous gain.
    chosen->currentGain = chosen->targetGain;
    chosen->loop = slot.settings.loop;
    chosen->ducks = slot.settings.ducks;
    chosen->age = ageCounter_++;
}

void Soundboard::renderVoice(SoundVoice& voice, float* buffer, std::size_t n) noexcept {
    // Zeroed first, so whatever the source doesn't fill is silence and a tail can be added to it.
    std::fill(buffer, buffer + n, 0.0f);
    std::size_t done = 0;
    bool ended = false;
    if (voice.source != nullptr) {
        // Repeats so that a loop can wrap inside a block: for 480 frames of a 300-frame loop it
        // reads 300, rewinds, then reads 180 and leaves the position at 180.
        for (;;) {
            std::size_t got =
                voice.source->read(voice.position, std::span<float>(buffer + done, n - done));
            // Limits the count to what was asked for, so a wrong return value can't push `done`
            // past the buffer.
            got = std::min(got, n - done);
            voice.position += got;
            done += got;
            if (done == n)
                break;
            if (voice.source->finished(voice.position)) {
                // The position test stops an empty looping source from spinning here for ever: it
                // is finished at 0 and ends instead.
                if (voice.loop && voice.position > 0) {
                    voice.position = 0;
                    continue;
                }
                ended = true;
            } else {
                // A short read without an end is an underrun. The rest of the block stays silent
                // and the next block carries on from the same position.
                underruns_.fetch_add(1, std::memory_order_relaxed);
            }
            break;
        }
    }
    for (std::size_t i = 0; i < done; ++i) {
        const float delta = voice.targetGain - voice.currentGain;
        if (delta != 0.0f) {
            // The last step lands exactly on the target, so the gain neither overshoots nor swings
            // around it.
            voice.currentGain = std::fabs(delta) <= kGainStepPerSample
                                    ? voice.targetGain
                                    : voice.currentGain + std::copysign(kGainStepPerSample, delta);
        }
        buffer[i] *= voice.currentGain;
    }
    const auto addFadeFrom = [&](std::size_t from) {
        for (std::size_t i = from; i < n && voice.fadeCount > 0; ++i) {
            --voice.fadeCount;
            buffer[i] += static_cast<float>(voice.fadeCount) * kFadeStep * voice.fadeValue;
        }
    };
    // Tails are added after the gain, because the fade value was taken from finished output and
    // must not be scaled again.
    addFadeFrom(0);
    if (ended) {
        // The tail starts from the sound's last sample in this block. If the sound ended exactly
        // on the previous block's edge, `done` is 0 and the remembered last sample is used.
        const float cutValue = done > 0 ? buffer[done - 1] : voice.lastSample;
        voice.source = nullptr;
        voice.position = 0;
        voice.loop = false;
        if (cutValue != 0.0f) {
            voice.fadeValue = cutValue;
            voice.fadeCount = kFadeTailSamples;
        }
        addFadeFrom(done);
    }
    // Remembers the finished output, gain and tail included, since that is the level from which a
    // later cut has to fade.
    voice.lastSample = n > 0 ? buffer[n - 1] : 0.0f;
}

// Keeps the slots current and the queue from filling while nothing is rendered, and drops plays,
// which would otherwise start late. It works on the same voices and slots as render, so the two
// must not run at the same time.
void Soundboard::applyWhileSilent() noexcept {
    SoundCommand command;
    while (queue_.pop(command)) {
        if (command.kind != SoundCommandKind::Play) {
            apply(command);
        }
    }
}

std::size_t Soundboard::render(std::size_t n, std::span<dsp::MixSource> records) noexcept {
    SoundCommand command;
    // Commands are applied before the arguments are checked, so a call that returns 0 has still
    // emptied the queue.
    while (queue_.pop(command))
        apply(command);
    if (n == 0 || n > kMaxRenderFrames || records.size() < kSoundboardVoices)
        return 0;

    std::size_t filled = 0;
    std::uint32_t mask = 0;
    std::uint32_t active = 0;
    for (std::size_t v = 0; v < kSoundboardVoices; ++v) {
        SoundVoice& voice = voices_[v];
        if (!voice.busy())
            continue;
        // The records point into this block, so their samples last only until the next render
        // writes over them.
        float* buffer = buffers_.get() + v * kMaxRenderFrames;
        renderVoice(voice, buffer, n);
        if (voice.slot < kSoundboardSlots) {
            // Records are packed from the front, one per sounding voice, so a record's index isn't
            // the voice's. Fading voices get one as well, or their tails would be lost.
            records[filled++] = {buffer, n, static_cast<std::size_t>(voice.slot), voice.ducks};
            if (voice.source != nullptr) {
                mask |= 1u << voice.slot;
                positions_[voice.slot].store(voice.position, std::memory_order_relaxed);
            }
        }
        if (voice.busy()) {
            ++active;
        } else {
            // A voice that ran out in this block has already had its final samples recorded above.
            // Moving its slot out of range detaches it from the sound it played.
            voice.slot = kSoundboardSlots;
            voice.lastSample = 0.0f;
            voice.age = 0;
        }
    }
    // Stored after the positions and with release order, so a reader that sees a bit also sees the
    // matching position.
    playingMask_.store(mask, std::memory_order_release);
    activeVoices_.store(active, std::memory_order_release);
    return filled;
}

}  // namespace vellantro::playback
