// The effects page's commands. Main thread.
#include "ui/effects_commands.h"

#include <cstdio>

namespace vellantro::ui {
namespace {

// Turns sample counts into time, so the latency given to effectsLatencyLine must be counted at
// this rate.
constexpr double kSampleRateHz = 48000.0;

}  // namespace

bool canAddBand(const dsp::VoiceParams& params) {
    for (const dsp::EqBand& band : params.bands) {
        if (band.present == 0) {
            return true;
        }
    }
    return false;
}

// The lowest free slot wins: with bands 0 and 2 present, the new one gets index 1. Studio::frame
// posts the change when it sees paramsDirty.
int addBand(Studio& studio) {
    for (std::size_t i = 0; i < studio.voiceParams.bands.size(); ++i) {
        if (studio.voiceParams.bands[i].present == 0) {
            studio.voiceParams.bands[i] = kAddedBand;
            studio.paramsDirty = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void removeBand(Studio& studio, int band) {
    // An index past the end makes at() throw std::out_of_range; a negative one becomes a huge
    // std::size_t and throws too.
    studio.voiceParams.bands.at(static_cast<std::size_t>(band)).present = 0;
    studio.paramsDirty = true;
}

// The tests run upwards and an edge belongs to the name above it: 160 Hz is low mids, 1000 Hz
// mids, 7000 Hz air.
core::MessageKey bandNameKey(double frequencyHz) {
    // Upper edges of the usual names of the voice's spectrum.
    if (frequencyHz < 160.0) {
        return core::MessageKey::ui_band_bass;
    }
    if (frequencyHz < 600.0) {
        return core::MessageKey::ui_band_low_mids;
    }
    if (frequencyHz < 2500.0) {
        return core::MessageKey::ui_band_mids;
    }
    if (frequencyHz < 7000.0) {
        return core::MessageKey::ui_band_presence;
    }
    return core::MessageKey::ui_band_air;
}

std::string frequencyText(double frequencyHz) {
    char text[32];
    if (frequencyHz < 1000.0) {
        std::snprintf(text, sizeof text, "%.0f Hz", frequencyHz);
    } else {
        std::snprintf(text, sizeof text, "%.1f kHz", frequencyHz / 1000.0);
    }
    return text;
}

// Example: 1100 samples * 1000 / 48000 = 22.9, which goes into the catalog text as "23".
std::string effectsLatencyLine(const core::LocaleCatalog& catalog, std::int64_t latencySamples) {
    char milliseconds[64];
    // Whole milliseconds: finer steps mean nothing to a listener.
    std::snprintf(milliseconds, sizeof milliseconds, "%.0f",
                  static_cast<double>(latencySamples) * 1000.0 / kSampleRateHz);
    return catalog.format(core::MessageKey::dsp_effects_latency, {{"milliseconds", milliseconds}});
}

}  // namespace vellantro::ui
