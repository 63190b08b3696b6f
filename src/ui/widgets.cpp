// Shared widgets of the studio's pages: labelled slider, level meter, action toggle.
// Main thread, inside an ImGui frame.
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hotkey/chord_name.h"
#include "hotkey/hotkey_bindings.h"
#include "hotkey/hotkey_router.h"
#include "imgui.h"
#include "net/transport.h"
#include "ui/phone_commands.h"
#include "ui/studio.h"

namespace vellantro::ui {
namespace {

constexpr float kValueColumnPx = 75.0f;
constexpr float kKeyCaptureWidthPx = 240.0f;
constexpr float kTrackThicknessPx = 3.0f;
constexpr float kKnobRadiusPx = 5.5f;
constexpr float kKnobHotRadiusPx = 6.5f;
constexpr float kTrackInsetPx = 6.0f;
constexpr float kSliderPaddingYPx = 5.0f;
constexpr float kMeterHeightPx = 12.0f;
constexpr float kGateLineWidthPx = 2.0f;
// Keeps log10 in levelToMeterDb away from zero: a silent level is raised to this and comes out at
// the meter's floor.
constexpr float kMinLevel = 0.000031623f;  // -90 dB
constexpr float kToggleOnAlpha = 0.22f;

// Picks the keys whose value is printed times 100. Only the printed number changes; the slider
// still works in the caller's own range.
bool isPercentKey(core::MessageKey key) {
    return key == core::MessageKey::ui_ducking || key == core::MessageKey::ui_monitor_volume ||
           key == core::MessageKey::ui_volume;
}

}  // namespace

// The floor of 0.001 is exactly -60 dB, the slider's left end, so a stored gain of 0 has a finite
// place on it. A gain of 4 gives about 12.04, the right end.
float gainToSliderDb(double gain) {
    return static_cast<float>(20.0 * std::log10(std::max(gain, 0.001)));
}

// The left end means silence, not 0.001, so 0 survives the way there and back: 0 becomes -60 and
// -60 becomes 0 again.
double sliderDbToGain(float db) {
    return db <= kGainSliderMinDb ? 0.0 : std::pow(10.0, static_cast<double>(db) / 20.0);
}

float levelToMeterDb(float level) {
    const float db = 20.0f * std::log10(std::max(level, kMinLevel));
    return std::clamp(db, kMeterFloorDb, 0.0f);
}

// A louder level takes over at once, a quieter one only after the fall. Held -10, level -30 and a
// frame of 0.016 s give -10 - 0.64 = -10.64.
float nextPeakHoldDb(float heldDb, float levelDb, float frameSeconds) {
    return std::max(levelDb, heldDb - kPeakHoldFallDbPerSecond * frameSeconds);
}

void wrappedText(const Studio& studio, std::string_view text) {
    // The view need not end in a terminator, which the C string below needs. The text goes in as
    // an argument, so a percent sign in it is not read as a format.
    const std::string value(text);
    ImGui::TextWrapped(studio.text(core::MessageKey::ui_format_text).c_str(), value.c_str());
}

bool beginPaddedChild(const char* id) {
    // A child without a border gets no window padding in ImGui unless the flag asks for it.
    return ImGui::BeginChild(id, ImVec2(0.0f, 0.0f), false,
                             ImGuiWindowFlags_AlwaysUseWindowPadding);
}

float sliderPosition(double value, float min, float max, SliderFeel feel) {
    // An empty or reversed range would divide by zero or run backwards; the knob rests at the left
    // end instead.
    if (!(max > min)) {
        return 0.0f;
    }
    double t = (value - min) / (max - min);
    // A range that starts at 0 or below has no logarithm and stays linear. sliderValueAt makes the
    // same test, so the two remain each other's inverse. Over [80, 8000] the value 800 gives log
    // 10 / log 100 = 0.5.
    if (feel == SliderFeel::Logarithmic && min > 0.0f) {
        t = std::log(std::max(value, static_cast<double>(min)) / min) / std::log(max / min);
    }
    return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

double sliderValueAt(float position, float min, float max, SliderFeel feel, bool fine) {
    const double t = std::clamp(static_cast<double>(position), 0.0, 1.0);
    if (feel == SliderFeel::Logarithmic && min > 0.0f) {
        return min * std::pow(static_cast<double>(max) / min, t);
    }
    const double value = min + t * (max - min);
    // Rounds to whole semitones unless fine is set: over [-12, 12] position 0.6 gives 2.4, stored
    // as 2.
    return feel == SliderFeel::Semitones && !fine ? std::round(value) : value;
}

bool labeledSlider(Studio& studio, core::MessageKey key, double& value, float min, float max,
                   SliderFeel feel) {
    // The slider below has the same "##value" label for every key, so the key is what gives it an
    // ID of its own.
    ImGui::PushID(static_cast<int>(key));
    wrappedText(studio, studio.text(key));
    ImGui::SameLine();
    // The value starts 75 px from the right edge, or right after the label when that is longer, so
    // they do not overlap.
    ImGui::SetCursorPosX(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - kValueColumnPx));
    const bool isGain = key == core::MessageKey::ui_gain;
    if (isPercentKey(key)) {
        ImGui::Text(studio.text(core::MessageKey::ui_format_percent).c_str(), value * 100.0);
    } else if (isGain) {
        ImGui::Text(studio.text(core::MessageKey::ui_format_db).c_str(),
                    static_cast<double>(gainToSliderDb(value)));
    } else {
        ImGui::Text(studio.text(core::MessageKey::ui_format_number).c_str(), value);
    }

    // For the gain the caller's min and max are ignored: its slider runs in decibels while `value`
    // stays a linear factor.
    const float low = isGain ? kGainSliderMinDb : min;
    const float high = isGain ? kGainSliderMaxDb : max;
    // The slider moves over the position; the value follows it through the feel.
    float shown = sliderPosition(isGain ? gainToSliderDb(value) : value, low, high, feel);
    // Both colours must be read before the pushes below, which make the same slots transparent.
    const ImU32 filledColour = ImGui::GetColorU32(ImGuiCol_SliderGrab);
    const ImU32 restColour = ImGui::GetColorU32(ImGuiCol_SliderGrabActive);
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    // ImGui's own frame and grab are hidden, and the track and knob are drawn by hand over the
    // item. The pop below must match the number of slots listed here.
    for (ImGuiCol slot : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive,
                          ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive, ImGuiCol_Border}) {
        ImGui::PushStyleColor(slot, clear);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, kSliderPaddingYPx));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const bool changed = ImGui::SliderFloat("##value", &shown, 0.0f, 1.0f, "");
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(6);

    // These describe the last submitted item, so nothing may be submitted between the slider and
    // this point.
    const ImVec2 rectMin = ImGui::GetItemRectMin();
    const ImVec2 rectMax = ImGui::GetItemRectMax();
    const float left = rectMin.x + kTrackInsetPx;
    const float right = std::max(left, rectMax.x - kTrackInsetPx);
    // A number typed after Ctrl+click can lie outside [0, 1], as ImGui does not clamp it by
    // default; the knob stays on its track.
    const float t = std::clamp(shown, 0.0f, 1.0f);
    const float knobX = left + t * (right - left);
    const float centreY = (rectMin.y + rectMax.y) * 0.5f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddLine(ImVec2(left, centreY), ImVec2(knobX, centreY), filledColour, kTrackThicknessPx);
    draw->AddLine(ImVec2(knobX, centreY), ImVec2(right, centreY), restColour, kTrackThicknessPx);
    draw->AddCircleFilled(ImVec2(knobX, centreY), hot ? kKnobHotRadiusPx : kKnobRadiusPx,
                          filledColour);
    ImGui::PopID();

    if (!changed) {
        return false;
    }
    // The value is written only after a change, so drawing alone never rounds or clamps what is
    // stored.
    const double moved = sliderValueAt(shown, low, high, feel, ImGui::GetIO().KeyCtrl);
    value = isGain ? sliderDbToGain(static_cast<float>(moved)) : moved;
    studio.paramsDirty = true;
    return true;
}

void levelMeter(Studio& studio, core::MessageKey key, float level, bool withPeakHold) {
    wrappedText(studio, studio.text(key));
    float db = levelToMeterDb(level);
    if (withPeakHold) {
        // The studio holds a single peak value, so a second meter with peak hold in the same frame
        // would make it fall twice. DeltaTime keeps the fall independent of the frame rate.
        studio.inputPeakHoldDb =
            nextPeakHoldDb(studio.inputPeakHoldDb, db, ImGui::GetIO().DeltaTime);
        db = studio.inputPeakHoldDb;
    }
    ImGui::SameLine();
    const std::string shown = std::to_string(std::lround(db));
    ImGui::TextUnformatted(
        studio.catalog.format(core::MessageKey::ui_db_value, {{"value", shown}}).c_str());

    const float width = ImGui::GetContentRegionAvail().x;
    // Maps [-90, 0] dB to [0, 1]: -45 dB gives 45 / 90 = 0.5.
    ImGui::ProgressBar((db - kMeterFloorDb) / -kMeterFloorDb, ImVec2(width, kMeterHeightPx), "");
    if (!withPeakHold) {
        return;
    }
    const ImVec2 barMin = ImGui::GetItemRectMin();
    const ImVec2 barMax = ImGui::GetItemRectMax();
    const float barWidth = barMax.x - barMin.x;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Same scale as the bar; the clamp keeps the line on it for a threshold outside the scale.
    const float gate = std::clamp(
        (static_cast<float>(studio.voiceParams.gateThresholdDb) - kMeterFloorDb) / -kMeterFloorDb,
        0.0f, 1.0f);
    const float gateX = barMin.x + gate * barWidth;
    draw->AddLine(ImVec2(gateX, barMin.y), ImVec2(gateX, barMax.y),
                  ImGui::GetColorU32(ImGuiCol_Text), kGateLineWidthPx);
    static constexpr const char* kScale[] = {"-90", "-60", "-30", "0"};
    const ImVec2 labels = ImGui::GetCursorScreenPos();
    const ImU32 labelColour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    for (int u = 0; u < 4; ++u) {
        const float labelWidth = ImGui::CalcTextSize(kScale[u]).x;
        // Taking off the label's width puts the first label flush left and the last flush right.
        // On a 300 px bar a 30 px wide "-60" starts at 90 and so covers its mark at 100.
        draw->AddText(
            ImVec2(barMin.x + (barWidth - labelWidth) * static_cast<float>(u) / 3.0f, labels.y),
            labelColour, kScale[u]);
    }
    // Text put in the draw list takes no layout space; the dummy reserves the row so the next
    // widget does not land on the labels.
    ImGui::Dummy(ImVec2(barWidth, ImGui::GetTextLineHeight()));
}

bool actionToggle(Studio& studio, core::MessageKey keyWhenOn, core::MessageKey keyWhenOff,
                  bool isOn, std::uint8_t action) {
    // Keeps buttons apart that show the same text for different actions.
    ImGui::PushID(action);
    if (isOn) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(studio.accent[0], studio.accent[1],
                                                      studio.accent[2], kToggleOnAlpha));
    }
    const bool pressed = ImGui::Button(studio.text(isOn ? keyWhenOn : keyWhenOff).c_str());
    if (isOn) {
        ImGui::PopStyleColor();
    }
    ImGui::PopID();
    if (pressed) {
        studio.reportResult(studio.context.transport.applyAction(action));
    }
    return pressed;
}

void keyCaptureField(Studio& studio, std::uint8_t action) {
    hotkey::HotkeyRouter& router = studio.context.hotkeyRouter;
    // Both tests are needed: the router knows that a capture runs, but only capturingAction tells
    // which field shows it. A number left over after the capture has ended then has no effect.
    const bool capturing = studio.capturingAction == action && router.capturing();
    std::string label;
    if (capturing) {
        // "Ctrl+Alt+" for the modifiers held so far (no "+" at all: nothing held).
        label = hotkey::chordName({0, router.captureModifiers()});
        // Cuts the name after its last "+". Without one, rfind gives npos, and npos + 1 wraps to
        // 0, which empties the label.
        label.resize(label.rfind('+') + 1);
        label += studio.text(core::MessageKey::ui_press_keys);
    } else {
        hotkey::HotkeyChord chord;
        label = studio.context.hotkeyBindings.lookup(action, chord)
                    ? hotkey::chordName(chord)
                    : studio.text(core::MessageKey::ui_no_key);
    }
    ImGui::PushID(action);
    if (ImGui::Button((label + "##capture").c_str(), ImVec2(kKeyCaptureWidthPx, 0.0f))) {
        if (capturing) {
            router.cancelCapture();
            // 0 stands for no field, since the actions start at 1.
            studio.capturingAction = 0;
        } else {
            // Keys now go to the capture, not to the page's own buttons.
            ImGui::SetWindowFocus(nullptr);
            router.beginCapture();
            studio.capturingAction = action;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_clear).c_str())) {
        clearShortcut(studio, action);
    }
    ImGui::PopID();
}

}  // namespace vellantro::ui
