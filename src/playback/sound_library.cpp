// Slot handling, budget accounting and the message lines of the sound library.
#include "playback/sound_library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/readable_figures.h"

namespace vellantro::playback {

// Keeps imported sounds in fixed slots and charges each against a byte budget. Two arrays run in
// parallel by slot: owned_ holds the sounds, and published_ holds the pointers other threads load
// through sound(). import() fills owned_ before published_, and remove() clears them in the
// opposite order. The text functions at the end turn results, sounds and usage into catalog lines
// without changing anything.
SoundLibrary::SoundLibrary(std::uint64_t budgetBytes)
    : memoryBudget_(std::min(budgetBytes, kMaxLibraryBudgetBytes)) {
    // Relaxed is enough, as no other thread can know the library while it is being constructed.
    for (auto& slot : published_)
        slot.store(nullptr, std::memory_order_relaxed);
}

SoundLibrary::~SoundLibrary() = default;

ImportResult SoundLibrary::import(const std::filesystem::path& path) {
    ImportResult result{ImportCode::Corrupt, nullptr, memoryUsed_, 0};
    const auto empty = std::find(owned_.begin(), owned_.end(), nullptr);
    if (empty == owned_.end()) {
        result.code = ImportCode::Full;
        return result;
    }
    // The nothrow form turns a failed allocation into a Budget result.
    std::unique_ptr<LibrarySound> sound(new (std::nothrow) LibrarySound);
    if (!sound) {
        result.code = ImportCode::Budget;
        return result;
    }
    // Only the unspent budget is offered. The unsigned subtraction relies on memoryUsed_ staying
    // within memoryBudget_, so an accepted sound may not need more than it was offered.
    result.code = sound->importFrom(path, memoryBudget_ - memoryUsed_, result.required);
    if (result.code != ImportCode::Ok)
        return result;
    // Charged only after success; on the return above, the unique_ptr frees the unfinished sound.
    memoryUsed_ += result.required;
    const std::size_t index = static_cast<std::size_t>(empty - owned_.begin());
    *empty = std::move(sound);
    // The release store pairs with the acquire load in sound(), so a thread that sees the pointer
    // also sees the completed sound.
    published_[index].store(empty->get(), std::memory_order_release);
    result.sound = empty->get();
    return result;
}

bool SoundLibrary::remove(const LibrarySound* sound) {
    for (std::size_t i = 0; i < kLibrarySlots; ++i) {
        // Empty slots hold null, so without the first test a null argument would match one and be
        // dereferenced below.
        if (sound == nullptr || owned_[i].get() != sound)
            continue;
        published_[i].store(nullptr, std::memory_order_release);
        // Read before the reset destroys the sound. It must equal the `required` that import()
        // charged, or the total drifts.
        memoryUsed_ -= owned_[i]->memoryFigure();
        owned_[i].reset();
        return true;
    }
    return false;
}

LibrarySound* SoundLibrary::sound(std::size_t slot) const {
    return slot < kLibrarySlots ? published_[slot].load(std::memory_order_acquire) : nullptr;
}

std::string SoundLibrary::resultLine(const core::LocaleCatalog& catalog,
                                     const ImportResult& result) const {
    const std::string current = core::formatBytes(result.current);
    const std::string required = core::formatBytes(result.required);
    return catalog.format(messageKeyOf(result.code),
                          {{"current", current}, {"required", required}});
}

std::string SoundLibrary::describeSound(const core::LocaleCatalog& catalog,
                                        const LibrarySound& sound) const {
    const SoundInfo& info = sound.info();
    // Uses the source length and rate: 66150 frames at 44100 Hz are 1.5 seconds.
    const std::string duration = core::formatDuration(static_cast<double>(info.frames) /
                                                      static_cast<double>(info.sampleRate));
    const std::string memory = core::formatBytes(sound.memoryFigure());
    return catalog.format(core::MessageKey::library_sound,
                          {{"format", catalog.text(messageKeyOf(info.format))},
                           {"duration", duration},
                           {"memory", memory},
                           {"tier", catalog.text(messageKeyOf(info.tier))}});
}

std::string SoundLibrary::loudnessLine(const core::LocaleCatalog& catalog,
                                       const LibrarySound& sound) const {
    const SoundLoudness& loudness = sound.loudness();
    // Returns before the logarithms below, since a peak of 0 would give minus infinity.
    if (loudness.silent)
        return catalog.text(core::MessageKey::library_loudness_silent);
    const auto decimal = [](const char* format, double value) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    // Converts linear amplitude to decibels: a peak of 0.5 prints as -6.0, a gain of 2 as +6.0.
    const auto decibels = [](double linear) { return 20.0 * std::log10(linear); };
    return catalog.format(core::MessageKey::library_loudness,
                          {{"loudness", decimal("%.1f", loudness.integratedLufs)},
                           {"peak", decimal("%.1f", decibels(loudness.peak))},
                           {"gain", decimal("%+.1f", decibels(loudness.normalisingGain))}});
}

std::string SoundLibrary::usageLine(const core::LocaleCatalog& catalog) const {
    const std::string current = core::formatBytes(memoryUsed_);
    const std::string budget = core::formatBytes(memoryBudget_);
    return catalog.format(core::MessageKey::library_usage,
                          {{"current", current}, {"budget", budget}});
}

}  // namespace vellantro::playback
