// One imported sound: its held file, decoder and probed description, and its audio at
// 48 kHz mono, either whole (memory tier) or as the first second plus four cached
// seconds that the streaming worker decodes ahead of the reader (streaming tier).
//
// Threads: `importFrom` on the importing thread before the sound is published; `read`
// on the cable audio thread (no allocation, no lock wait, no file access: a cache slot
// being filled is skipped, not waited for); `refill` on the streaming worker only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "playback/held_file.h"
#include "playback/sound_decoder.h"
#include "playback/sound_info.h"
#include "playback/sound_loudness.h"

namespace vellantro::playback {

constexpr std::size_t kCacheSlots = 4;
constexpr std::size_t kDecodeScratchSamples = 4096;
// What a decoder keeps between calls, at most: libmpg123's handle and frame buffers, or
// libvorbis' setup with its codebooks, or the WAV read buffer.
constexpr std::uint64_t kDecoderStateBytes = 393216;
// Bytes charged for every sound beyond its audio: the 64 KiB stream buffer, the decode
// scratch block and the decoder's state. Small, so 32 short sounds fit in the budget.
constexpr std::uint64_t kSoundOverheadBytes =
    kStreamBufferBytes + 4 * kDecodeScratchSamples + kDecoderStateBytes;
// A streaming sound adds its first second (48000 floats) and four cache slots.
constexpr std::uint64_t kStreamingExtraBytes = 4 * kOutputRateHz * (1 + kCacheSlots);

// The memory a sound of `info` is charged (unsigned 64-bit, bytes): what it holds once
// imported. A memory sound holds its 48 kHz samples; a streaming sound its head, its
// cache and the source second each refill decodes.
std::uint64_t memoryFigureOf(const SoundInfo& info);

class LibrarySound {
  public:
    LibrarySound();
    ~LibrarySound();
    LibrarySound(const LibrarySound&) = delete;
    LibrarySound& operator=(const LibrarySound&) = delete;

    // Opens, probes, charges (`budgetLeft` bytes remain), validates, converts and
    // measures the loudness of the file. Returns the import code; `required` is set to the
    // memory figure once it is known (0 before). Importing thread only, before publication. Never
    // throws.
    ImportCode importFrom(const std::filesystem::path& path, std::uint64_t budgetLeft,
                          std::uint64_t& required);

    // Copies up to out.size() samples from 48 kHz position `position`; returns the count.
    // Fewer than asked before the end means the streaming cache was not ready.
    std::size_t read(std::uint64_t position, std::span<float> out) noexcept;

    // Decodes the next seconds of a streaming sound ahead of its reader. Streaming
    // worker only; a failure sets the stream error for good.
    void refill() noexcept;

    std::uint64_t length48k() const noexcept { return length48k_; }
    bool hasStreamError() const noexcept { return streamError_.load(std::memory_order_acquire); }
    const SoundInfo& info() const noexcept { return info_; }
    // Measured at import over the whole sound (its mono mix, as it plays).
    const SoundLoudness& loudness() const noexcept { return loudness_; }
    std::uint64_t memoryFigure() const noexcept { return memoryFigure_; }
    std::size_t heldFolders() const { return file_.heldFolders(); }

  private:
    struct CacheSlot {
        std::atomic<std::uint32_t> lock{0};  // 0 free, 1 being filled, 2 being read
        std::uint64_t second = kNoSecond;    // guarded by `lock`; written by refill only
        std::uint64_t count = 0;             // valid samples
        std::unique_ptr<float[]> samples;    // 48000
    };
    static constexpr std::uint64_t kNoSecond = ~std::uint64_t{0};
    static constexpr std::uint32_t kSlotFree = 0;
    static constexpr std::uint32_t kSlotFilling = 1;
    static constexpr std::uint32_t kSlotReading = 2;

    ImportCode load(const std::filesystem::path& path, std::uint64_t budgetLeft,
                    std::uint64_t& required);
    bool validate();
    std::size_t readStreaming(std::uint64_t position, std::span<float> out) noexcept;

    HeldFile file_;
    std::unique_ptr<SoundDecoder> decoder_;
    SoundInfo info_;
    SoundLoudness loudness_;
    std::uint64_t memoryFigure_ = 0;
    std::uint64_t length48k_ = 0;
    std::vector<float> scratch_;     // decode requests of the validation pass
    std::vector<float> samples48k_;  // memory tier: the whole sound
    std::vector<float> headBlock_;   // streaming tier: second 0
    std::array<CacheSlot, kCacheSlots> cache_;
    std::atomic<std::uint64_t> currentSecond_{0};
    std::atomic<bool> streamError_{false};
};

}  // namespace vellantro::playback
