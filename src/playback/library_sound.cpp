// Import sequence of one sound, the audio-thread read and the streaming refill.
#include "playback/library_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "playback/sound_conversion.h"
#include "playback/sound_probe.h"

namespace vellantro::playback {

// Both forms count 4-byte floats. A streaming sound is charged for one second of source audio
// whatever its length: stereo at 44100 Hz gives 4 × 2 × 44100 = 352800 bytes plus the constants. A
// memory sound is charged for each converted sample, so 480000 samples cost 1920000 bytes plus
// overhead.
std::uint64_t memoryFigureOf(const SoundInfo& info) {
    if (info.tier == SoundTier::Streaming) {
        return 4ull * info.channels * info.sampleRate + kStreamingExtraBytes + kSoundOverheadBytes;
    }
    return 4ull * length48kOf(info) + kSoundOverheadBytes;
}

LibrarySound::LibrarySound() = default;
LibrarySound::~LibrarySound() = default;

// Turns exceptions from load() into import codes. The specific handlers must precede
// std::exception, their base, or memory and path failures would come out as Corrupt. `required`
// stays 0 unless the probe succeeded.
ImportCode LibrarySound::importFrom(const std::filesystem::path& path, std::uint64_t budgetLeft,
                                    std::uint64_t& required) {
    required = 0;
    try {
        return load(path, budgetLeft, required);
    } catch (const std::bad_alloc&) {
        return ImportCode::Budget;
    } catch (const std::filesystem::filesystem_error&) {
        return ImportCode::Path;
    } catch (const std::exception&) {
        return ImportCode::Corrupt;
    }
}

ImportCode LibrarySound::load(const std::filesystem::path& path, std::uint64_t budgetLeft,
                              std::uint64_t& required) {
    if (const ImportCode opened = file_.open(path); opened != ImportCode::Ok)
        return opened;
    if (const ImportCode probed = probeSound(file_.stream(), file_.size(), path, info_);
        probed != ImportCode::Ok) {
        return probed;
    }
    memoryFigure_ = memoryFigureOf(info_);
    // Set before the budget test so that the caller learns the amount needed even when the sound
    // is refused. A sound that exactly uses up the budget is accepted.
    required = memoryFigure_;
    if (budgetLeft < memoryFigure_)
        return ImportCode::Budget;

    // The decoder reads through file_'s stream, so the file must stay open while decoder_ is in
    // use; for a streaming sound that includes each refill().
    decoder_ = std::make_unique<SoundDecoder>(file_.stream(), file_.size());
    if (!decoder_->open(info_) || !validate())
        return ImportCode::Corrupt;

    length48k_ = length48kOf(info_);
    std::size_t written = 0;
    if (info_.tier == SoundTier::Memory) {
        samples48k_.assign(length48k_, 0.0f);
        // Converts one output second per pass, the last one possibly partial: a sound of 2.5
        // seconds runs k = 0, 1, 2, with `room` half a second on the last pass, so nothing is
        // written past the end.
        for (std::uint64_t k = 0; k * kOutputRateHz < length48k_; ++k) {
            const std::uint64_t at = k * kOutputRateHz;
            const std::size_t room =
                static_cast<std::size_t>(std::min<std::uint64_t>(kOutputRateHz, length48k_ - at));
            if (!convertSecond(*decoder_, info_, k, samples48k_.data() + at, room, written)) {
                return ImportCode::Corrupt;
            }
        }
        // Measured on exactly what plays.
        LoudnessMeter meter(kOutputRateHz);
        meter.add(samples48k_.data(), samples48k_.size());
        loudness_ = meter.finish();
        return ImportCode::Ok;
    }
    // Second 0 stays in memory for good, so playback can start or restart without waiting for
    // refill(), and it is read without a lock.
    headBlock_.assign(kOutputRateHz, 0.0f);
    if (!convertSecond(*decoder_, info_, 0, headBlock_.data(), headBlock_.size(), written)) {
        return ImportCode::Corrupt;
    }
    for (CacheSlot& slot : cache_) {
        // Slot buffers are allocated during import so that neither read() nor refill() has to.
        // kNoSecond keeps an unfilled slot from matching a requested second.
        slot.samples.reset(new float[kOutputRateHz]());
        slot.second = kNoSecond;
        slot.count = 0;
        slot.lock.store(kSlotFree, std::memory_order_relaxed);
    }
    // validate() ran the decoder to the end of the file, so it is opened again before refill()
    // takes over.
    if (!decoder_->open(info_))
        return ImportCode::Corrupt;
    return ImportCode::Ok;
}

// Decodes the whole file once: every request must come back full and finite, and the
// file must end exactly at the probed length. For a streaming sound, which is never
// converted whole, the same pass measures the loudness of the mono mix it plays as.
bool LibrarySound::validate() {
    scratch_.assign(kDecodeScratchSamples, 0.0f);
    std::optional<LoudnessMeter> meter;
    if (info_.tier == SoundTier::Streaming)
        meter.emplace(info_.sampleRate);
    std::uint64_t remaining = static_cast<std::uint64_t>(info_.channels) * info_.frames;
    std::size_t got = 0;
    // Rounded down to whole frames, so a block never splits one: 4096 samples with 3 channels
    // would give 4095.
    const std::size_t request = kDecodeScratchSamples / info_.channels * info_.channels;
    while (remaining > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(request, remaining));
        if (!decoder_->decode(scratch_.data(), want, info_.channels, got) || got != want) {
            return false;
        }
        remaining -= want;
        if (meter) {
            const std::size_t frames = want / info_.channels;
            if (info_.channels == 2) {
                // Mixing in place works because the write index f never passes the read index 2f:
                // at f = 1 it overwrites sample 1, already used at f = 0.
                for (std::size_t f = 0; f < frames; ++f)
                    scratch_[f] = (scratch_[2 * f] + scratch_[2 * f + 1]) * 0.5f;
            }
            meter->add(scratch_.data(), frames);
        }
    }
    // One more request must succeed and deliver nothing; extra samples mean the probed length was
    // too short.
    if (!decoder_->decode(scratch_.data(), request, info_.channels, got) || got != 0)
        return false;
    if (meter)
        loudness_ = meter->finish();
    return true;
}

// Returns how many samples were written from the start of `out`; the rest is left untouched. Zero
// means the position is past the end, the stream failed, or the needed second is not cached yet.
std::size_t LibrarySound::read(std::uint64_t position, std::span<float> out) noexcept {
    if (streamError_.load(std::memory_order_acquire) || position >= length48k_)
        return 0;
    const std::size_t m =
        static_cast<std::size_t>(std::min<std::uint64_t>(length48k_ - position, out.size()));
    if (info_.tier == SoundTier::Memory) {
        std::memcpy(out.data(), samples48k_.data() + position, m * sizeof(float));
        return m;
    }
    return readStreaming(position, out.first(m));
}

// Splits the request at second boundaries, since each second lives in its own block. Half a second
// wanted from 1.75 s takes a quarter from second 1 and a quarter from second 2. It stops at the
// first missing piece, so the result has no gaps.
std::size_t LibrarySound::readStreaming(std::uint64_t position, std::span<float> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = position + done;
        const std::uint64_t s = at / kOutputRateHz;
        const std::size_t o = static_cast<std::size_t>(at % kOutputRateHz);
        const std::size_t c = std::min<std::size_t>(kOutputRateHz - o, out.size() - done);
        // Tells refill() where playback is, and is stored before the lookup so that even a miss
        // requests the right second. Relaxed order is enough because the samples themselves are
        // published through the slot lock.
        currentSecond_.store(s, std::memory_order_relaxed);
        if (s == 0) {
            std::memcpy(out.data() + done, headBlock_.data() + o, c * sizeof(float));
        } else {
            CacheSlot& slot = cache_[s % kCacheSlots];
            std::uint32_t expected = kSlotFree;
            // A single attempt, never a wait, so the audio thread cannot be held up by a slow
            // decode.
            if (!slot.lock.compare_exchange_strong(expected, kSlotReading,
                                                   std::memory_order_acquire)) {
                break;  // being filled: try again next period
            }
            // A slot is shared by all seconds with the same remainder, so it may still hold
            // another one. The count matters for the last, shorter second.
            const bool ready = slot.second == s && slot.count >= o + c;
            if (ready)
                std::memcpy(out.data() + done, slot.samples.get() + o, c * sizeof(float));
            slot.lock.store(kSlotFree, std::memory_order_release);
            if (!ready)
                break;
        }
        done += c;
    }
    return done;
}

// Keeps the current second and the next two cached: at second 5 it fills 5, 6 and 7, at second 0
// only 1 and 2, as the head block covers the start. These need distinct slots, so kCacheSlots must
// be at least 3.
void LibrarySound::refill() noexcept {
    if (info_.tier != SoundTier::Streaming || !decoder_ ||
        streamError_.load(std::memory_order_acquire)) {
        return;
    }
    const std::uint64_t c = currentSecond_.load(std::memory_order_relaxed);
    for (std::uint64_t s = std::max<std::uint64_t>(c, 1); s <= c + 2; ++s) {
        if (s * kOutputRateHz >= length48k_)
            return;
        CacheSlot& slot = cache_[s % kCacheSlots];
        if (slot.second == s)
            continue;  // only this thread writes `second`
        std::uint32_t expected = kSlotFree;
        // If the audio thread is copying from this slot, it is skipped and left for a later call.
        if (!slot.lock.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire)) {
            continue;
        }
        bool ok = false;
        std::size_t written = 0;
        try {
            // Overwrites the buffer while `second` still names the old content; only the held lock
            // keeps readers out. Exceptions are caught because one leaving a noexcept function
            // would end the program.
            ok = convertSecond(*decoder_, info_, s, slot.samples.get(), kOutputRateHz, written);
        } catch (...) {
            ok = false;
        }
        if (ok) {
            slot.count = written;
            slot.second = s;
        } else {
            slot.second = kNoSecond;
            slot.count = 0;
            // From here on read() returns 0 and refill() returns at once.
            streamError_.store(true, std::memory_order_release);
        }
        // Released after failure too, or the slot would stay marked as filling. The release order
        // makes samples, count and second visible to the reader that acquires the lock next.
        slot.lock.store(kSlotFree, std::memory_order_release);
        if (!ok)
            return;
    }
}

}  // namespace vellantro::playback
