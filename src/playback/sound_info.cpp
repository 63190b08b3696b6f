// Catalog keys of the import results, formats and tiers.
#include "playback/sound_info.h"

namespace vellantro::playback {

// Translates import codes, formats and tiers into the catalog keys of their texts, through three
// overloads chosen by argument type. SoundLibrary calls them when it builds its result and
// description lines; they keep no state.
core::MessageKey messageKeyOf(ImportCode code) {
    switch (code) {
        case ImportCode::Ok:
            return core::MessageKey::library_ok;
        case ImportCode::Corrupt:
            return core::MessageKey::library_corrupt;
        case ImportCode::Unsupported:
            return core::MessageKey::library_unsupported;
        case ImportCode::Flac:
            return core::MessageKey::library_flac;
        case ImportCode::TooLong:
            return core::MessageKey::library_too_long;
        case ImportCode::TooLarge:
            return core::MessageKey::library_too_large;
        case ImportCode::Budget:
            return core::MessageKey::library_budget;
        case ImportCode::Path:
            return core::MessageKey::library_path;
        case ImportCode::Busy:
            return core::MessageKey::library_busy;
        case ImportCode::Full:
            return core::MessageKey::library_full;
        case ImportCode::NotLocal:
            return core::MessageKey::library_not_local;
    }
    // Reached only by a value outside the enum. With no default label above, compilers that warn
    // about unhandled enumerators can point out a new code that lacks a key.
    return core::MessageKey::library_corrupt;
}

core::MessageKey messageKeyOf(SoundFormat format) {
    switch (format) {
        case SoundFormat::Wav:
            return core::MessageKey::library_wav;
        case SoundFormat::Mp3:
            return core::MessageKey::library_mp3;
        case SoundFormat::Ogg:
            return core::MessageKey::library_ogg;
    }
    // Same fallback for a value outside the enum, shown as WAV.
    return core::MessageKey::library_wav;
}

// Any tier other than Streaming reads as memory.
core::MessageKey messageKeyOf(SoundTier tier) {
    return tier == SoundTier::Streaming ? core::MessageKey::library_streaming
                                        : core::MessageKey::library_memory;
}

}  // namespace vellantro::playback
