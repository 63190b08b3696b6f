// What the effects page's band buttons and latency line do, apart from drawing them.
// Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "ui/studio.h"

namespace vellantro::ui {

// A band added by the add button: 1000 Hz, 0 dB, Q 0.707, present.
inline constexpr dsp::EqBand kAddedBand{1000.0, 0.0, 0.707, 1};

// True while at least one of the five bands is absent.
bool canAddBand(const dsp::VoiceParams& params);
// Fills the lowest absent band with kAddedBand and marks the parameters dirty; returns
// its index, or -1 when all five are present.
int addBand(Studio& studio);
// Clears band `band`'s present flag only (its values stay for saving) and marks the
// parameters dirty.
void removeBand(Studio& studio, int band);

// The name of the part of the spectrum a band at `frequencyHz` shapes (bass, low mids,
// mids, presence, air).
core::MessageKey bandNameKey(double frequencyHz);
// "80 Hz", "1.2 kHz".
std::string frequencyText(double frequencyHz);

// dsp.effects_latency with the latency the effects add (pitch shifter and noise
// suppression together) in whole milliseconds.
std::string effectsLatencyLine(const core::LocaleCatalog& catalog, std::int64_t latencySamples);

}  // namespace vellantro::ui
