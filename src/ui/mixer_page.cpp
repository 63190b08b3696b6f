// The mixer page: the voice column (input source, gain, ducking, meters, gate, effects,
// monitoring) and the soundboard column (32 pads, import, stop all, the selected pad's
// inspector, memory and voice figures). Main thread, inside the studio frame.
#include <algorithm>
#include <array>
#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "device/device_manager.h"
#include "dsp/voice_chain.h"
#include "hotkey/hotkey_bindings.h"
#include "imgui.h"
#include "net/transport.h"
#include "ui/mixer_commands.h"
#include "ui/pages.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

// Draws the mixer page anew each frame from Studio and the device, voice and soundboard state, and
// passes most user actions to the mixer commands. drawMixerPage lays out two columns; the sounds
// column draws a grid of pads, each with its own context menu, then the inspector for the selected
// pad. drawPad also records each pad's rectangle in studio.padRects, which padAt uses to find the
// pad under a drop. The import dialog is polled last, after the buttons that may have opened it in
// the same frame.
constexpr float kVoiceColumnWeight = 0.34f;
constexpr float kSoundsColumnWeight = 0.66f;
constexpr int kPadColumns = 8;
constexpr float kPadHeightPx = 58.0f;
constexpr float kSelectedBorderPx = 2.0f;
constexpr float kProgressBarPx = 4.0f;
constexpr float kEmptyHoverAlpha = 0.6f;
constexpr float kLoadedTint = 0.3f;
constexpr float kHoverTintStep = 0.12f;
constexpr float kSwatchPx = 18.0f;
constexpr float kMenuFieldWidthPx = 220.0f;
// On fills brighter than this (0..255), pad text is dark.
constexpr float kDarkTextAboveLuminance = 150.0f;
// The pad menu's colours: red, orange, yellow, green, teal, blue, violet, pink.
constexpr std::array<std::int32_t, 8> kPadColours = {0xE5484D, 0xF76B15, 0xF5D90A, 0x30A46C,
                                                     0x12A594, 0x3E63DD, 0x8E4EC6, 0xD6409F};
constexpr float kMemoryBarHeightPx = 4.0f;
constexpr double kBytesPerMiB = 1048576.0;

void drawInputSource(Studio& studio) {
    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_input_source).c_str());
    const bool pc = studio.context.deviceManager.inputSource() == device::InputSource::Pc;
    const std::string& preview = studio.text(pc ? core::MessageKey::device_source_pc
                                                : core::MessageKey::device_source_phone);
    // A tiny negative width makes the next widget reach the right edge of the column.
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##input-source", preview.c_str())) {
        if (ImGui::Selectable(studio.text(core::MessageKey::device_source_phone).c_str(), !pc)) {
            chooseInputSource(studio, device::InputSource::Phone);
        }
        if (ImGui::Selectable(studio.text(core::MessageKey::device_source_pc).c_str(), pc)) {
            chooseInputSource(studio, device::InputSource::Pc);
        }
        ImGui::EndCombo();
    }
}

// The PC microphone's recording device: the system default, then every capture
// endpoint but the cable's own.
void drawMicrophoneDevice(Studio& studio) {
    device::DeviceManager& devices = studio.context.deviceManager;
    const std::u16string& preferred = devices.preferredMicrophone();
    const std::vector<device::EndpointInfo> microphones = devices.listMicrophones();
    const std::string& systemDefault = studio.text(core::MessageKey::ui_system_default);
    // Starts as the system default and is overwritten by the preferred microphone's name. If that
    // microphone is not in the list, the preview stays on the default, although no row is
    // highlighted as the choice.
    std::string preview = systemDefault;
    for (const device::EndpointInfo& microphone : microphones) {
        if (microphone.id == preferred) {
            preview = microphone.name;
        }
    }
    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_microphone_device).c_str());
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##microphone-device", preview.c_str())) {
        if (ImGui::Selectable(systemDefault.c_str(), preferred.empty())) {
            chooseMicrophone(studio, {});
        }
        for (std::size_t i = 0; i < microphones.size(); ++i) {
            // Rows are told apart by index, since two devices may have the same name and ImGui
            // would otherwise give them the same ID.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(microphones[i].name.c_str(), microphones[i].id == preferred)) {
                chooseMicrophone(studio, microphones[i].id);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (const std::optional<std::string> notice = microphoneNotice(studio)) {
        wrappedText(studio, *notice);
    }
}

void drawVoiceColumn(Studio& studio) {
    wrappedText(studio, studio.text(core::MessageKey::ui_microphone));
    drawInputSource(studio);
    drawMicrophoneDevice(studio);
    // The gain, ducking and threshold sliders edit studio.voiceParams in place, unlike the monitor
    // volume further down, which is a copy handed to the device manager on a change.
    dsp::VoiceParams& params = studio.voiceParams;
    labeledSlider(studio, core::MessageKey::ui_gain, params.gain, 0.0f, 4.0f);
    labeledSlider(studio, core::MessageKey::ui_ducking, params.duckAmount, 0.0f, 1.0f);
    levelMeter(studio, core::MessageKey::ui_input_level, activeInputPeak(studio), true);
    labeledSlider(studio, core::MessageKey::ui_threshold, params.gateThresholdDb, -90.0f, 0.0f);

    ImGui::Separator();
    actionToggle(studio, core::MessageKey::ui_fx_on, core::MessageKey::ui_fx_off,
                 studio.context.transport.controlState().effectsOn, net::kActionToggleEffects);
    if (ImGui::Button(studio.text(core::MessageKey::ui_edit_effects).c_str())) {
        studio.page = kPageEffects;
    }

    ImGui::Separator();
    levelMeter(studio, core::MessageKey::ui_output_level,
               studio.context.voiceChain.status().outputPeak, false);
    device::DeviceManager& devices = studio.context.deviceManager;
    // A copy for the checkbox to flip. It is read from the device manager again each frame, so the
    // box follows the manager's state and not the last click.
    bool monitoring = devices.monitorRequested();
    if (ImGui::Checkbox(studio.text(core::MessageKey::ui_monitor).c_str(), &monitoring)) {
        setMonitoring(studio, monitoring);
    }
    if (const std::optional<std::string> notice = monitorNotice(studio)) {
        wrappedText(studio, *notice);
    }
    double volume = devices.monitorVolume();
    if (labeledSlider(studio, core::MessageKey::ui_monitor_volume, volume, 0.0f, 1.0f)) {
        devices.setMonitorVolume(static_cast<float>(volume));
    }
}

// The pad's sound description, or ui.source_missing when its file was missing.
void drawSoundDescription(Studio& studio, int pad) {
    // A loaded pad can have no sound behind it. The missing-source line then stands in for the
    // description, and the loudness line, which needs the sound, is left out.
    const playback::LibrarySound* sound = studio.pads.sound(static_cast<std::size_t>(pad));
    const std::string line = sound != nullptr
                                 ? studio.pads.library().describeSound(studio.catalog, *sound)
                                 : studio.text(core::MessageKey::ui_source_missing);
    wrappedText(studio, line);
    if (sound != nullptr)
        wrappedText(studio, studio.pads.library().loudnessLine(studio.catalog, *sound));
}

// Takes 0xRRGGBB: 0xF76B15 splits into 247, 107 and 21, each divided by 255. Alpha is separate, so
// a pad colour itself carries none.
ImU32 packColour(std::int32_t rgb, float alpha = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                                                 static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                                                 static_cast<float>(rgb & 0xFF) / 255.0f, alpha));
}

// The inverse of packColour for the three colour channels; alpha is dropped. Adding 0.5 rounds to
// the nearest step, so 0.5 becomes 128, and the clamp keeps an out-of-range channel from spilling
// into its neighbour's bits.
std::int32_t rgbOf(const ImVec4& c) {
    const auto channel = [](float v) {
        return static_cast<std::int32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    return channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
}

// Black or white, whichever reads better on `rgb`.
ImU32 textOn(std::int32_t rgb) {
    // Green weighs most and blue least, as the eye sees them. The yellow 0xF5D90A comes to about
    // 208 and gets dark text; the blue 0x3E63DD comes to about 100 and gets light text.
    const float luminance = 0.2126f * static_cast<float>((rgb >> 16) & 0xFF) +
                            0.7152f * static_cast<float>((rgb >> 8) & 0xFF) +
                            0.0722f * static_cast<float>(rgb & 0xFF);
    return luminance > kDarkTextAboveLuminance ? IM_COL32(16, 16, 16, 255)
                                               : IM_COL32(250, 250, 250, 255);
}

void drawColourChoices(Studio& studio, int pad) {
    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_pad_colour).c_str());
    const std::int32_t current = studio.pads.colour(static_cast<std::size_t>(pad));
    for (std::size_t i = 0; i < kPadColours.size(); ++i) {
        // All swatches share the label "##colour", so the index is what gives each its own ID.
        ImGui::PushID(static_cast<int>(i));
        if (i > 0) {
            ImGui::SameLine();
        }
        const std::int32_t rgb = kPadColours[i];
        // The border marks the swatch that matches the pad's current colour. The push happens for
        // each swatch, with 0 for the others, so that it always pairs with the pop below.
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, rgb == current ? 2.0f : 0.0f);
        if (ImGui::ColorButton("##colour", ImGui::ColorConvertU32ToFloat4(packColour(rgb)),
                               ImGuiColorEditFlags_NoTooltip, ImVec2(kSwatchPx, kSwatchPx))) {
            setPadColour(studio, pad, rgb);
        }
        ImGui::PopStyleVar();
        ImGui::PopID();
    }
    if (ImGui::SmallButton(studio.text(core::MessageKey::ui_no_colour).c_str())) {
        setPadColour(studio, pad, playback::kNoPadColour);
    }
}

void drawPadMenu(Studio& studio, int pad) {
    // The popup attaches to the last item submitted, which is the pad's invisible button, so this
    // must be called before another widget follows it. EndPopup is due only when this returns
    // true, hence one on each path out below.
    if (!ImGui::BeginPopupContextItem("##slot")) {
        return;
    }
    const auto index = static_cast<std::size_t>(pad);
    if (!studio.pads.loaded(index)) {
        if (ImGui::MenuItem(studio.text(core::MessageKey::ui_import).c_str())) {
            // For an empty pad pressPad selects it and opens the import dialog, just as a click on
            // the pad does.
            pressPad(studio, pad);
        }
        ImGui::EndPopup();
        return;
    }
    // The name is copied in only on the frame the menu opens; copying it each frame would
    // overwrite what the user is typing.
    if (ImGui::IsWindowAppearing()) {
        studio.renameBuffer.fill('\0');
        const std::string& name = studio.pads.name(index);
        // At most size - 1 bytes are copied into the zeroed buffer, so the text always ends in a
        // null and a longer name is cut.
        std::copy_n(name.begin(), std::min(name.size(), studio.renameBuffer.size() - 1),
                    studio.renameBuffer.begin());
    }
    drawSoundDescription(studio, pad);
    ImGui::SetNextItemWidth(kMenuFieldWidthPx);
    // The rename is applied on Enter or when the field is left after an edit, not at each
    // keystroke.
    if (ImGui::InputText(studio.text(core::MessageKey::ui_rename).c_str(),
                         studio.renameBuffer.data(), studio.renameBuffer.size(),
                         ImGuiInputTextFlags_EnterReturnsTrue) ||
        ImGui::IsItemDeactivatedAfterEdit()) {
        renamePad(studio, pad, studio.renameBuffer.data());
    }
    // Starts from the pad's present options, so normalise, which this menu has no box for, goes
    // back with the value it came with.
    PadOptions options = studio.padOptions(pad);
    ImGui::SetNextItemWidth(kMenuFieldWidthPx);
    bool changed = ImGui::SliderFloat(studio.text(core::MessageKey::ui_volume).c_str(),
                                      &options.gain, 0.0f, 1.0f, "%.3f");
    // The |= matters: with a short-circuiting || a change in one control would keep the next from
    // being drawn in that frame.
    changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_loop).c_str(), &options.loop);
    changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_duck_flag).c_str(), &options.ducks);
    if (changed) {
        changePadOptions(studio, pad, options);
    }
    drawColourChoices(studio, pad);
    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_hotkey).c_str());
    keyCaptureField(studio, hotkey::padAction(index));
    ImGui::Separator();
    if (ImGui::MenuItem(studio.text(core::MessageKey::ui_replace).c_str())) {
        replacePad(studio, pad);
    }
    if (ImGui::MenuItem(studio.text(core::MessageKey::ui_remove).c_str())) {
        removePad(studio, pad);
    }
    ImGui::EndPopup();
}

// A pad: empty ones are outlined with a "+" on the page's own background; loaded ones
// are filled (with their colour, if any) and named; a playing one takes the accent and
// shows how far it has played along its bottom edge.
void drawPad(Studio& studio, int pad) {
    const auto index = static_cast<std::size_t>(pad);
    const bool loaded = studio.pads.loaded(index);
    const bool playing = loaded && studio.pads.isPlaying(index);
    const auto& accent = studio.accent;
    const std::int32_t accentRgb = rgbOf(ImVec4(accent[0], accent[1], accent[2], 1.0f));
    ImGui::PushID(pad);
    // InvisibleButton does not accept a zero width, so a column with no room left still gets one
    // pixel.
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), kPadHeightPx);
    const bool pressed = ImGui::InvisibleButton("##pad", size);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // Stored in window coordinates as left, top, right, bottom, the order in which padAt reads
    // them.
    studio.padRects[index] = {min.x, min.y, max.x, max.y};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float rounding = ImGui::GetStyle().FrameRounding;

    // The fill is chosen in order: accent while playing, then the pad's own colour, then a tint.
    // An empty pad keeps the page background. The text colour is worked out from the result, so
    // the fill has to be settled first.
    std::int32_t fill = rgbOf(ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    if (playing) {
        fill = accentRgb;
    } else if (loaded) {
        const std::int32_t colour = studio.pads.colour(index);
        // Without a colour of its own a loaded pad takes a tint of the accent, which
        // stands clear of the page in both themes.
        const ImVec4 page = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
        // Hovering raises the tint from 0.3 to 0.42. With a page channel of 0.1 and an accent
        // channel of 0.5 the result goes from 0.22 to 0.268. A pad with its own colour or one that
        // is playing does not change on hover.
        const float tint = hovered ? kLoadedTint + kHoverTintStep : kLoadedTint;
        fill = colour != playback::kNoPadColour
                   ? colour
                   : rgbOf(ImVec4(page.x + (accent[0] - page.x) * tint,
                                  page.y + (accent[1] - page.y) * tint,
                                  page.z + (accent[2] - page.z) * tint, 1.0f));
    }
    // An empty pad is filled only under the mouse, and then partly see-through; otherwise just its
    // outline shows.
    if (loaded || hovered) {
        draw->AddRectFilled(min, max, packColour(fill, loaded ? 1.0f : kEmptyHoverAlpha), rounding);
    }
    const bool selected = studio.selectedPad == pad;
    const ImU32 border = selected
                             ? packColour(accentRgb)
                             : ImGui::GetColorU32(loaded ? ImGuiCol_Border : ImGuiCol_TextDisabled);
    draw->AddRect(min, max, border, rounding, 0, selected ? kSelectedBorderPx : 1.0f);

    const ImU32 text = loaded ? textOn(fill) : ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const ImVec2 pad2 = ImGui::GetStyle().FramePadding;
    const std::string number = std::to_string(pad + 1);
    // Text drawn through the draw list is not cut to the button, so without this clip a long name
    // or hotkey would run into the neighbouring pads.
    draw->PushClipRect(min, max, true);
    draw->AddText(ImVec2(min.x + pad2.x, min.y + pad2.y), text, number.c_str());
    if (!studio.padHotkeys[index].empty()) {
        const std::string& key = studio.padHotkeys[index];
        // The width is measured so that the hotkey ends at the right padding, opposite the pad
        // number.
        const float width = ImGui::CalcTextSize(key.c_str()).x;
        draw->AddText(ImVec2(max.x - pad2.x - width, min.y + pad2.y), text, key.c_str());
    }
    // For an empty pad this text appears only in the tooltip, as the pad itself shows a plus sign.
    const std::string& label =
        loaded ? studio.pads.name(index) : studio.text(core::MessageKey::ui_format_pad_empty);
    const float lineHeight = ImGui::GetTextLineHeight();
    if (loaded) {
        // The null font and zero size stand for the current ones. The name starts two lines above
        // the bottom padding and wraps at the pad's inner width, so two lines fit and further ones
        // are clipped.
        draw->AddText(nullptr, 0.0f, ImVec2(min.x + pad2.x, max.y - pad2.y - lineHeight * 2.0f),
                      text, label.c_str(), nullptr, max.x - min.x - 2.0f * pad2.x);
    } else {
        const ImVec2 plus = ImGui::CalcTextSize("+");
        draw->AddText(ImVec2((min.x + max.x - plus.x) * 0.5f, (min.y + max.y - plus.y) * 0.5f),
                      text, "+");
    }
    if (playing) {
        const float done = studio.pads.progress(index);
        // The bar grows from the left edge: on a pad 200 pixels wide, a progress of 0.25 fills 50.
        // It uses the text colour so that it stands out from the accent fill.
        draw->AddRectFilled(ImVec2(min.x, max.y - kProgressBarPx),
                            ImVec2(min.x + (max.x - min.x) * done, max.y), textOn(fill));
    }
    draw->PopClipRect();
    if (hovered) {
        ImGui::SetTooltip("%s", label.c_str());
    }
    // The menu can rename or remove the pad, so it comes after the last use of the label. It stays
    // inside the pushed ID, which keeps the menus of different pads apart.
    drawPadMenu(studio, pad);
    ImGui::PopID();
    // The click is acted on once the pad is fully drawn, so this frame shows one consistent state
    // and the effect appears in the next.
    if (pressed) {
        pressPad(studio, pad);
    }
}

void drawInspector(Studio& studio) {
    const int pad = studio.selectedPad;
    // The selection can be out of range or point at an empty pad, for example after a removal. The
    // inspector then takes no space at all.
    if (pad < 0 || pad >= static_cast<int>(kPadCount) ||
        !studio.pads.loaded(static_cast<std::size_t>(pad))) {
        return;
    }
    // A framed group, not a child window: it grows with its rows and scrolls with the
    // column, so no second scroll region sits inside the column's.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushID("##slot-inspector");
    ImGui::BeginGroup();
    ImGui::Indent(style.WindowPadding.x);
    ImGui::Dummy(ImVec2(0.0f, style.WindowPadding.y));
    // The indent has already taken the left padding off the available width, so only the right
    // padding is subtracted.
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x - style.WindowPadding.x);
    {
        ImGui::TextUnformatted(studio.pads.name(static_cast<std::size_t>(pad)).c_str());
        ImGui::SameLine();
        if (ImGui::Button(studio.text(core::MessageKey::ui_play_stop).c_str())) {
            playPad(studio, pad);
        }
        drawSoundDescription(studio, pad);
        PadOptions options = studio.padOptions(pad);
        // The slider works on a double while the option is a float, so the value is copied out and
        // back. The pad receives it only when a control reports a change.
        double volume = options.gain;
        bool changed = labeledSlider(studio, core::MessageKey::ui_volume, volume, 0.0f, 1.0f);
        options.gain = static_cast<float>(volume);
        changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_loop).c_str(), &options.loop);
        ImGui::SameLine();
        changed |=
            ImGui::Checkbox(studio.text(core::MessageKey::ui_duck_flag).c_str(), &options.ducks);
        ImGui::SameLine();
        changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_normalise).c_str(),
                                   &options.normalise);
        if (changed) {
            changePadOptions(studio, pad, options);
        }
    }
    ImGui::PopItemWidth();
    ImGui::Unindent(style.WindowPadding.x);
    ImGui::EndGroup();
    ImGui::PopID();
    // The group is now the last item, so its rectangle gives the frame's top, left and bottom. The
    // right side comes from the content region, which lets the frame span the column however
    // narrow the rows are.
    const ImVec2 groupMax(ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x,
                          ImGui::GetItemRectMax().y + style.WindowPadding.y);
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), groupMax,
                                        ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding);
    // Reserves the bottom padding that the frame was drawn into, so that what follows does not
    // overlap it. It has to come after AddRect, because it becomes the last item itself.
    ImGui::Dummy(ImVec2(0.0f, style.WindowPadding.y));
}

void drawSoundFigures(Studio& studio) {
    ImGui::Separator();
    const double used = static_cast<double>(studio.pads.library().memoryUsed());
    const double budget = static_cast<double>(studio.pads.library().memoryBudget());
    // The catalogue text serves as the printf format here and for the two figures below, so every
    // translation must keep the matching conversions: two doubles here, then a string with an int,
    // then a string with an unsigned long long.
    ImGui::Text(studio.text(core::MessageKey::ui_memory_mb).c_str(), used / kBytesPerMiB,
                budget / kBytesPerMiB);
    // A zero budget gives an empty bar instead of a division by zero.
    const float fraction = budget > 0.0 ? static_cast<float>(used / budget) : 0.0f;
    ImGui::ProgressBar(fraction, ImVec2(-FLT_MIN, kMemoryBarHeightPx), "");
    const playback::SoundboardStats stats = studio.context.soundboard.stats();
    ImGui::Text(studio.text(core::MessageKey::ui_format_count).c_str(),
                studio.text(core::MessageKey::ui_voices).c_str(),
                static_cast<int>(stats.activeVoices));
    ImGui::SameLine();
    ImGui::Text(studio.text(core::MessageKey::ui_format_counter).c_str(),
                studio.text(core::MessageKey::ui_steals).c_str(),
                static_cast<unsigned long long>(stats.steals));
}

void drawSoundsColumn(Studio& studio) {
    wrappedText(studio, studio.text(core::MessageKey::ui_soundboard));
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_import).c_str())) {
        pressImport(studio);
    }
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_stop_all).c_str())) {
        stopAllSounds(studio);
    }
    if (studio.pads.order().empty()) {
        // Until the first sound is in, say how the pads work.
        wrappedText(studio, studio.text(core::MessageKey::ui_pad_hint));
    }
    if (ImGui::BeginTable("##pads", kPadColumns, ImGuiTableFlags_SizingStretchSame)) {
        // The table fills row by row, so 32 pads in 8 columns make four rows, with pad 8 first in
        // the second row.
        for (int pad = 0; pad < static_cast<int>(kPadCount); ++pad) {
            ImGui::TableNextColumn();
            drawPad(studio, pad);
        }
        ImGui::EndTable();
    }
    drawInspector(studio);
    drawSoundFigures(studio);
}

}  // namespace

void drawMixerPage(Studio& studio) {
    if (ImGui::BeginTable("##mixer", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("##voice", ImGuiTableColumnFlags_WidthStretch, kVoiceColumnWeight);
        ImGui::TableSetupColumn("##sounds", ImGuiTableColumnFlags_WidthStretch,
                                kSoundsColumnWeight);
        ImGui::TableNextColumn();
        if (beginPaddedChild("##voice-controls")) {
            drawVoiceColumn(studio);
        }
        // EndChild is called whatever the child's begin returned, as ImGui requires, while
        // EndTable belongs only to a table that did begin.
        ImGui::EndChild();
        ImGui::TableNextColumn();
        if (ImGui::BeginChild("##sound-controls")) {
            drawSoundsColumn(studio);
        }
        ImGui::EndChild();
        ImGui::EndTable();
    }
    // The poll sits outside the table, so the dialog keeps running when the table is not drawn. It
    // yields a value only once a file is chosen, and the choice carries its own pad, so a
    // selection changed meanwhile does not redirect the import.
    if (std::optional<ImportChoice> choice = studio.importDialog->poll(studio.catalog)) {
        importChosenFile(studio, choice->pad, choice->path);
    }
}

}  // namespace vellantro::ui
