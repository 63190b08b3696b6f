// Widgets the studio's pages share, and the pure arithmetic behind them. Main thread,
// inside an ImGui frame (the arithmetic helpers anywhere).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/message_key.h"

namespace vellantro::ui {

class Studio;

inline constexpr float kGainSliderMinDb = -60.0f;
inline constexpr float kGainSliderMaxDb = 12.0412f;  // a linear factor of 4
inline constexpr float kMeterFloorDb = -90.0f;
inline constexpr float kPeakHoldFallDbPerSecond = 40.0f;

// How a slider's position maps to its value.
enum class SliderFeel : std::uint8_t {
    Linear = 0,
    // Equal distances are equal ratios (frequencies: 80 and 250 Hz are far apart).
    Logarithmic = 1,
    // Steps of whole semitones; with Ctrl held, any value.
    Semitones = 2,
};

// The key's text, and on the same row its value; below, a full-width slider over
// [min, max] (ui.gain: in decibels over [-60, 12.04], -60 stores 0). A change stores the
// value, sets studio.paramsDirty and returns true.
bool labeledSlider(Studio& studio, core::MessageKey key, double& value, float min, float max,
                   SliderFeel feel = SliderFeel::Linear);

// The slider position in [0, 1] of `value` over [min, max] with `feel`, and back.
float sliderPosition(double value, float min, float max, SliderFeel feel);
double sliderValueAt(float position, float min, float max, SliderFeel feel, bool fine);
// The key's text, the level in dB and a bar from -90 to 0 dB. With peak hold the
// studio's inputPeakHoldDb is shown (falling 40 dB/s), with the gate line and scale.
void levelMeter(Studio& studio, core::MessageKey key, float level, bool withPeakHold);
// A button labelled keyWhenOn or keyWhenOff; pressing it applies `action` through the
// transport and reports the result. Returns whether it was pressed.
bool actionToggle(Studio& studio, core::MessageKey keyWhenOn, core::MessageKey keyWhenOff,
                  bool isOn, std::uint8_t action);
// `text` wrapped through the catalog's ui.format_text pattern.
void wrappedText(const Studio& studio, std::string_view text);
// A binding field for hotkey action `action` (1..37): a button showing its chord, or
// ui.no_key; pressed, it shows ui.press_keys (with the modifiers held so far) and the
// next chord pressed anywhere becomes the binding (finishKeyCapture assigns it; Escape
// cancels, pressing the field again too). Beside it ui.clear removes the binding.
void keyCaptureField(Studio& studio, std::uint8_t action);
// A child region over the rest of the space, with the window padding inside so the
// page's rows keep off its edges. As ImGui::BeginChild: call ImGui::EndChild always.
bool beginPaddedChild(const char* id);

// 20·log10(max(gain, 0.001)), i.e. -60 dB for a gain of 0.
float gainToSliderDb(double gain);
// 0 at or below -60 dB, else 10^(dB/20).
double sliderDbToGain(float db);
// 20·log10(max(level, 0.000031623)) clamped to [-90, 0].
float levelToMeterDb(float level);
// max(levelDb, heldDb - 40 dB/s · frameSeconds).
float nextPeakHoldDb(float heldDb, float levelDb, float frameSeconds);

}  // namespace vellantro::ui
