// Catalog keys of the import results, formats and tiers.
#include "playback/sound_info.h"

namespace vellantro::playback {

MessageKey messageKeyOf(ImportCode code) {
    switch (code) {
        case ImportCode::Ok:
            return MessageKey::library_ok;
        case ImportCode::Corrupt:
            return MessageKey::library_corrupt;
        case ImportCode::Unsupported:
            return MessageKey::library_unsupported;
        case ImportCode::Flac:
            return MessageKey::library_flac;
        case ImportCode::TooLong:
            return MessageKey::library_too_long;
        case ImportCode::TooLarge:
            return MessageKey::library_too_large;
        case ImportCode::Budget:
            return MessageKey::library_budget;
        case ImportCode::Path:
            return MessageKey::library_path;
        case ImportCode::Busy:
            return MessageKey::library_busy;
        case ImportCode::Full:
            return MessageKey::library_full;
    }
    return MessageKey::library_corrupt;
}

MessageKey messageKeyOf(SoundFormat format) {
    switch (format) {
        case SoundFormat::Wav:
            return MessageKey::library_wav;
        case SoundFormat::Mp3:
            return MessageKey::library_mp3;
        case SoundFormat::Ogg:
            return MessageKey::library_ogg;
    }
    return MessageKey::library_wav;
}

MessageKey messageKeyOf(SoundTier tier) {
    return tier == SoundTier::Streaming ? MessageKey::library_streaming
                                        : MessageKey::library_memory;
}

}  // namespace vellantro::playback
