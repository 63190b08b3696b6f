// The sound library: 32 slots of imported sounds charged against a memory budget, the
// import with its ten result codes, and the result and usage lines.
//
// Threads: `import`, `remove`, the accessors and the message functions run on one thread
// (the main thread or the import mode's only thread). Sounds are published with a
// release store once complete; other threads reach them through `sound` (acquire load).
// Removing a sound frees it at once: its owner (the pad bank) first makes sure that no
// reader can reach it any more. The library must outlive the streaming worker and the
// soundboard that use its sounds.
//
// The import mode of the command line uses it like this:
//   SoundLibrary library(kImportModeBudgetBytes);
//   for (const auto& path : paths) {
//       ImportResult r = library.import(path);
//       print(library.resultLine(catalog, r));
//       if (r.sound != nullptr) {
//           print(library.describeSound(catalog, *r.sound));
//           print(library.loudnessLine(catalog, *r.sound));
//       }
//       failed |= r.code != ImportCode::Ok;
//   }
//   print(library.usageLine(catalog));
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/locale_catalog.h"
#include "playback/library_sound.h"
#include "playback/sound_info.h"

namespace vellantro::playback {

constexpr std::size_t kLibrarySlots = 32;
constexpr std::uint64_t kMaxLibraryBudgetBytes = 268435456;
constexpr std::uint64_t kImportModeBudgetBytes = 268435456;

struct ImportResult {
    ImportCode code = ImportCode::Corrupt;
    LibrarySound* sound = nullptr;  // the stored sound, only with Ok
    std::uint64_t current = 0;      // memoryUsed when the import began
    std::uint64_t required = 0;     // the sound's memory figure, 0 if not reached
};

class SoundLibrary {
  public:
    // `budgetBytes` is lowered to 268435456 when larger.
    explicit SoundLibrary(std::uint64_t budgetBytes);
    ~SoundLibrary();
    SoundLibrary(const SoundLibrary&) = delete;
    SoundLibrary& operator=(const SoundLibrary&) = delete;

    // Imports the file at `path` (wide on Windows, UTF-8 bytes on Linux) into the first
    // empty slot. Never throws; a failed import leaves nothing behind and memoryUsed
    // unchanged.
    ImportResult import(const std::filesystem::path& path);

    // Frees `sound` and gives its memory figure back to the budget; false when the
    // library does not hold it. No other thread may still be using the sound.
    bool remove(const LibrarySound* sound);

    std::uint64_t memoryUsed() const { return memoryUsed_; }
    std::uint64_t memoryBudget() const { return memoryBudget_; }

    // The published sound in `slot`, or null. Any thread.
    LibrarySound* sound(std::size_t slot) const;

    // The result's key (library.ok, ...) with {current} and {required} in decimal.
    std::string resultLine(const core::LocaleCatalog& catalog, const ImportResult& result) const;
    // library.sound with {format}, {seconds} ("%f"), {memory} and {tier}.
    std::string describeSound(const core::LocaleCatalog& catalog, const LibrarySound& sound) const;
    // library.loudness with {loudness} (LUFS), {peak} (dBFS) and {gain} (dB, signed),
    // one decimal each; library.loudness_silent for a silent sound.
    std::string loudnessLine(const core::LocaleCatalog& catalog, const LibrarySound& sound) const;
    // library.usage with {current} (memoryUsed) and {budget} (memoryBudget).
    std::string usageLine(const core::LocaleCatalog& catalog) const;

  private:
    std::array<std::unique_ptr<LibrarySound>, kLibrarySlots> owned_;
    std::array<std::atomic<LibrarySound*>, kLibrarySlots> published_{};
    std::uint64_t memoryUsed_ = 0;
    std::uint64_t memoryBudget_ = 0;
};

}  // namespace vellantro::playback
