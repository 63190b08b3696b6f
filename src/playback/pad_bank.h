// The 32 soundboard pads as the user sees them: each pad's sound (imported into the
// bank's own sound library), its name, colour and file, its registration with the
// soundboard, and the streaming worker that refills the pads' streaming sounds. It lives
// as long as the host, so favourites and hotkeys play pads whatever the window does.
//  - Main thread: every member function.
//  - Streaming worker: only LibrarySound::refill of the sounds the pads hold.
//  - Cable audio thread: only the pads' PadSource objects, through the soundboard.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "playback/pad_source.h"
#include "playback/sound_library.h"
#include "playback/soundboard.h"
#include "playback/soundboard_control.h"

namespace vellantro::playback {

inline constexpr std::size_t kPadCount = 32;
inline constexpr std::size_t kMaxPadNameBytes = 128;
inline constexpr std::uint64_t kPadBankBudgetBytes = 268435456;
inline constexpr int kStreamingWorkerPeriodMs = 3;
// With no pad loaded the worker only looks for the first one now and then.
inline constexpr int kStreamingWorkerIdlePeriodMs = 20;
// A pad colour is 0xRRGGBB; kNoPadColour leaves the pad in the theme's colours.
inline constexpr std::int32_t kNoPadColour = -1;

// The pad `pad` (0..31) as the soundboard numbers it: bank pad / 8, position pad % 8.
constexpr PadId padIdOf(std::size_t pad) {
    return makePadId(static_cast<unsigned>(pad / 8), static_cast<unsigned>(pad % 8));
}

// What a pad load or replace did: the library's result, and whether the pad now holds
// the new sound's registration.
struct PadLoad {
    ImportResult import;
    bool registered = false;
};

// A name as a pad keeps it: white space trimmed at both ends, control characters
// dropped, and cut to kMaxPadNameBytes without splitting a UTF-8 sequence.
std::string cleanPadName(std::string_view name);

class PadBank {
  public:
    // `control` and `soundboard` are not owned and must outlive the bank. Starts the
    // streaming worker; raises std::system_error when it cannot start.
    PadBank(SoundboardControl& control, const Soundboard& soundboard,
            std::uint64_t budgetBytes = kPadBankBudgetBytes);
    // Stops the worker. The soundboard must no longer render the pads' sources.
    ~PadBank();
    PadBank(const PadBank&) = delete;
    PadBank& operator=(const PadBank&) = delete;

    // Imports `path` into the empty pad `pad` and registers it with the soundboard under
    // `id` (0: a new id). With a nonzero id the pad is registered even when the import
    // fails, so a pad whose file is gone keeps its place, id and options (it plays
    // nothing). An empty `name` is the file's name. Nothing happens when the pad is
    // taken or out of range.
    PadLoad load(std::size_t pad, const std::filesystem::path& path, SoundSettings options,
                 std::int32_t id, std::string_view name = {}, std::int32_t colour = kNoPadColour);
    // Imports `path` and puts it on the loaded pad `pad` in place of its sound, keeping
    // its id, options and colour, and its name unless the name was the old file's. When
    // the import fails the pad keeps its old sound.
    PadLoad replace(std::size_t pad, const std::filesystem::path& path);
    // Empties the pad: unregisters its sound, waits until no thread can be reading it
    // and frees it. False when the pad is empty or the soundboard refuses.
    bool remove(std::size_t pad);
    // False for an empty pad. An empty (or all white space) name is the file's name.
    bool rename(std::size_t pad, std::string_view name);
    // 0xRRGGBB or kNoPadColour; false for an empty pad or a value out of range.
    bool setColour(std::size_t pad, std::int32_t colour);
    // Starts (or stops) the pad's sound; false when the pad is empty or refused.
    bool play(std::size_t pad);
    bool setOptions(std::size_t pad, SoundSettings options);

    // A pad holds an id while loaded, also when its file was missing.
    bool loaded(std::size_t pad) const { return pad < kPadCount && pads_[pad].id != 0; }
    std::int32_t id(std::size_t pad) const { return pad < kPadCount ? pads_[pad].id : 0; }
    const std::string& name(std::size_t pad) const { return pads_[pad].name; }
    const std::filesystem::path& path(std::size_t pad) const { return pads_[pad].path; }
    std::int32_t colour(std::size_t pad) const { return pads_[pad].colour; }
    // The pad's sound, or null while the pad is empty or its file was missing.
    LibrarySound* sound(std::size_t pad) const;
    // The options the soundboard holds for the pad (defaults when it holds none).
    SoundSettings options(std::size_t pad) const;
    bool isPlaying(std::size_t pad) const;
    // How far the pad's sound has played, 0..1; 0 when it is not playing.
    float progress(std::size_t pad) const;
    // The pad holding `id`, or kPadCount.
    std::size_t padOfId(std::int32_t id) const;
    // The loaded pads in the order they were loaded (the settings file's order).
    std::span<const std::size_t> order() const { return {order_.data(), orderCount_}; }

    SoundLibrary& library() { return library_; }
    const SoundLibrary& library() const { return library_; }
    PadSource& source(std::size_t pad) { return pads_[pad].source; }

  private:
    struct Pad {
        PadSource source;
        std::int32_t id = 0;
        std::filesystem::path path;
        std::string name;
        std::int32_t colour = kNoPadColour;
    };

    // Takes the pad's sound away from every thread and frees it.
    void releaseSound(std::size_t pad);
    // Clears the pad's fields and takes it out of the load order.
    void forget(std::size_t pad);
    void streamingLoop(std::stop_token stop);

    SoundboardControl& control_;
    const Soundboard& soundboard_;
    SoundLibrary library_;
    std::array<Pad, kPadCount> pads_;
    std::array<std::size_t, kPadCount> order_{};
    std::size_t orderCount_ = 0;
    // What the streaming worker refills: written on the main thread with release, read
    // by the worker with acquire. A sweep holds the mutex, so a sound taken out of here
    // is free of the worker once the main thread has held the mutex once.
    std::array<std::atomic<LibrarySound*>, kPadCount> refilled_{};
    std::mutex sweepMutex_;
    std::jthread streamingWorker_;
};

}  // namespace vellantro::playback
