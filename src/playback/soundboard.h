// The soundboard: 32 pads of registered sounds and eight voices that play them on top
// of the voice, each rendered into its own buffer and handed to the voice chain as a
// MixSource record.
//
// Control side (`addSound`, `updateSettings`, `play`, `stopAll`): one producer at a
// time, which the remote control sink guarantees with its mutex. Queries: any thread
// that may read the registry (the sink's or the studio's). `render`: the cable audio
// thread only; it allocates nothing, takes no lock and makes no system call. The two
// sides share only the 63-deep command queue and a few atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/spsc_queue.h"
#include "dsp/voice_params.h"
#include "playback/sound_source.h"

namespace vellantro::playback {

// bank × 256 + pad, bank 0..3, pad 0..7.
using PadId = std::uint16_t;
constexpr PadId makePadId(unsigned bank, unsigned pad) {
    return static_cast<PadId>(bank * 256 + pad);
}

struct SoundSettings {
    float gain = 1.0f;  // 0..1
    bool loop = false;
    bool ducks = true;      // the voice is ducked while this sound plays
    bool normalise = true;  // the source's loudness gain applies on top of `gain`
};

struct SoundboardStats {
    std::uint64_t steals = 0;
    std::uint64_t underruns = 0;
    std::uint32_t activeVoices = 0;
};

enum class SoundCommandKind : std::uint8_t {
    SetSlot = 0,
    Play = 1,
    UpdateSettings = 2,
    StopAll = 3,
    ClearSlot = 4,
};

constexpr std::size_t kSoundboardSlots = 32;
constexpr std::size_t kSoundboardVoices = 8;
constexpr std::size_t kMaxRenderFrames = 4096;
constexpr std::size_t kFadeTailSamples = 96;
constexpr std::size_t kQueuedCommands = 63;

// Infinite or NaN becomes 0, then clamped to [0, 1].
float sanitizeSoundGain(float gain);

class Soundboard {
  public:
    Soundboard();
    Soundboard(const Soundboard&) = delete;
    Soundboard& operator=(const Soundboard&) = delete;

    // Registers `source` (not owned; it must outlive the soundboard's use of it) on
    // `pad` with the id `requested`, or the next free id when 0. Returns the id, or 0
    // when the pad is invalid or taken, the id is -1 or in use, the registry is full,
    // or the queue is full.
    std::int32_t addSound(PadId pad, SoundSource* source, SoundSettings settings,
                          std::int32_t requested);
    // False for an unknown id or a full queue (nothing changes then).
    bool updateSettings(std::int32_t id, SoundSettings settings);
    // Unregisters the sound: its pad and id are free at once; the render side cuts its
    // voice (with the usual fade tail) and forgets its source when it applies the
    // command. False for an unknown id or a full queue (nothing changes then). The
    // source must stay valid until then; a source that reads nothing is safe anyway.
    bool removeSound(std::int32_t id);
    // Starts the sound, or stops it when it is already playing.
    bool play(std::int32_t id);
    bool stopAll();

    std::optional<SoundSettings> settingsOf(std::int32_t id) const;
    bool isPlaying(std::int32_t id) const;
    // The 48 kHz frame the sound's voice reached in the last render, 0 when it is not
    // playing. Any thread; a snapshot.
    std::uint64_t positionOf(std::int32_t id) const;
    std::optional<PadId> padOf(std::int32_t id) const;
    SoundboardStats stats() const;

    // Applies the queued commands, then renders `n` frames of every busy voice and
    // fills one record per voice. Returns the number of records; 0 (after applying the
    // commands) when n is 0 or above 4096 or there is room for fewer than 8 records.
    // The records point into the soundboard's buffers, valid until the next call.
    std::size_t render(std::size_t n, std::span<dsp::MixSource> records) noexcept;
    // In place of `render` while no audio thread calls it (no cable stream runs): applies
    // the queued commands, except that a play is dropped, so a press made while nothing
    // can be heard does not sound later, when the cable starts.
    void applyWhileSilent() noexcept;

  private:
    struct SoundEntry {
        std::int32_t id = 0;
        std::uint32_t slot = 0;
        SoundSource* source = nullptr;
        SoundSettings settings;
    };
    struct SoundSlot {
        SoundSource* source = nullptr;
        SoundSettings settings;
    };
    struct SoundVoice {
        SoundSource* source = nullptr;
        std::uint64_t position = 0;
        std::uint64_t age = 0;
        std::uint64_t slot = kSoundboardSlots;
        float targetGain = 1.0f;
        float currentGain = 1.0f;
        float lastSample = 0.0f;
        float fadeValue = 0.0f;
        std::uint64_t fadeCount = 0;
        bool loop = false;
        bool ducks = true;
        bool busy() const { return source != nullptr || fadeCount > 0; }
    };
    struct SoundCommand {
        SoundCommandKind kind = SoundCommandKind::StopAll;
        std::uint32_t slot = 0;
        SoundSource* source = nullptr;
        SoundSettings settings;
    };

    bool enqueue(const SoundCommand& command);
    const SoundEntry* entryOf(std::int32_t id) const;
    void apply(const SoundCommand& command) noexcept;
    // The voice playing or fading out the sound of `slot`, or null.
    SoundVoice* busyVoiceOf(std::uint64_t slot) noexcept;
    void start(std::uint32_t slot) noexcept;
    static void cut(SoundVoice& voice) noexcept;
    // The gain a voice of `source` plays at: the pad's volume, times the loudness gain.
    static float playGain(const SoundSettings& settings, SoundSource& source) noexcept;
    void renderVoice(SoundVoice& voice, float* buffer, std::size_t n) noexcept;

    // Control side.
    std::array<SoundEntry, kSoundboardSlots> registry_{};
    std::array<std::int32_t, kSoundboardSlots> pads_{};
    std::int32_t nextId_ = 1;

    // Audio side.
    std::array<SoundSlot, kSoundboardSlots> slots_{};
    std::array<SoundVoice, kSoundboardVoices> voices_{};
    std::unique_ptr<float[]> buffers_;  // kSoundboardVoices × kMaxRenderFrames
    std::uint64_t ageCounter_ = 1;

    // Shared.
    core::SpscQueue<SoundCommand, kQueuedCommands> queue_;
    std::atomic<std::uint64_t> steals_{0};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint32_t> activeVoices_{0};
    std::atomic<std::uint32_t> playingMask_{0};
    std::array<std::atomic<std::uint64_t>, kSoundboardSlots> positions_{};
};

}  // namespace vellantro::playback
