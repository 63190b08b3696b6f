// The mixer page: the voice column (input source, gain, ducking, meters, gate, effects,
// monitoring) and the soundboard column (32 pads, import, stop all, the selected pad's
// inspector, memory and voice figures). Main thread, inside the studio frame.
#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "device/device_manager.h"
#include "dsp/voice_chain.h"
#include "imgui.h"
#include "net/transport.h"
#include "ui/mixer_commands.h"
#include "ui/pages.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

constexpr float kVoiceColumnWeight = 0.34f;
constexpr float kSoundsColumnWeight = 0.66f;
constexpr int kPadColumns = 8;
constexpr float kPadHeightPx = 58.0f;
constexpr float kPlayingShade = 0.35f;
constexpr float kMemoryBarHeightPx = 4.0f;
constexpr double kBytesPerMiB = 1048576.0;

void drawInputSource(Studio& studio) {
    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_input_source).c_str());
    const bool pc = studio.context.deviceManager.inputSource() == device::InputSource::Pc;
    const std::string& preview = studio.text(pc ? core::MessageKey::device_source_pc
                                                : core::MessageKey::device_source_phone);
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
    const playback::LibrarySound* sound = studio.padSounds[pad].load(std::memory_order_acquire);
    const std::string line = sound != nullptr ? studio.library.describeSound(studio.catalog, *sound)
                                              : studio.text(core::MessageKey::ui_source_missing);
    wrappedText(studio, line);
}

void drawPadMenu(Studio& studio, int pad) {
    if (!ImGui::BeginPopupContextItem("##slot")) {
        return;
    }
    drawSoundDescription(studio, pad);
    PadOptions options = studio.padOptions(pad);
    bool changed = ImGui::SliderFloat(studio.text(core::MessageKey::ui_volume).c_str(),
                                      &options.gain, 0.0f, 1.0f, "%.3f");
    changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_loop).c_str(), &options.loop);
    changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_duck_flag).c_str(), &options.ducks);
    if (changed) {
        changePadOptions(studio, pad, options);
    }
    ImGui::EndPopup();
}

void drawPad(Studio& studio, int pad) {
    const bool loaded = studio.padIds[pad] != 0;
    const auto& accent = studio.accent;
    ImVec4 button = ImGui::GetStyleColorVec4(ImGuiCol_Button);
    if (!loaded) {
        button = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    } else if (studio.context.soundboard.isPlaying(static_cast<std::int32_t>(studio.padIds[pad]))) {
        button = ImVec4(accent[0] * kPlayingShade, accent[1] * kPlayingShade,
                        accent[2] * kPlayingShade, 1.0f);
    }
    const ImVec4 border = studio.selectedPad == pad ? ImVec4(accent[0], accent[1], accent[2], 1.0f)
                                                    : ImGui::GetStyleColorVec4(ImGuiCol_Border);
    ImGui::PushID(pad);
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    const bool pressed =
        ImGui::Button(std::to_string(pad + 1).c_str(), ImVec2(-FLT_MIN, kPadHeightPx));
    ImGui::PopStyleColor(2);
    if (loaded) {
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", studio.padNames[pad].c_str());
        }
        drawPadMenu(studio, pad);
    }
    ImGui::PopID();
    if (pressed) {
        pressPad(studio, pad);
    }
}

void drawInspector(Studio& studio) {
    const int pad = studio.selectedPad;
    if (pad < 0 || pad >= static_cast<int>(kPadCount) || studio.padIds[pad] == 0) {
        return;
    }
    // A framed group, not a child window: it grows with its rows and scrolls with the
    // column, so no second scroll region sits inside the column's.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushID("##slot-inspector");
    ImGui::BeginGroup();
    ImGui::Indent(style.WindowPadding.x);
    ImGui::Dummy(ImVec2(0.0f, style.WindowPadding.y));
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x - style.WindowPadding.x);
    {
        ImGui::TextUnformatted(studio.padNames[pad].c_str());
        ImGui::SameLine();
        if (ImGui::Button(studio.text(core::MessageKey::ui_play_stop).c_str())) {
            playPad(studio, pad);
        }
        drawSoundDescription(studio, pad);
        PadOptions options = studio.padOptions(pad);
        double volume = options.gain;
        bool changed = labeledSlider(studio, core::MessageKey::ui_volume, volume, 0.0f, 1.0f);
        options.gain = static_cast<float>(volume);
        changed |= ImGui::Checkbox(studio.text(core::MessageKey::ui_loop).c_str(), &options.loop);
        ImGui::SameLine();
        changed |=
            ImGui::Checkbox(studio.text(core::MessageKey::ui_duck_flag).c_str(), &options.ducks);
        if (changed) {
            changePadOptions(studio, pad, options);
        }
    }
    ImGui::PopItemWidth();
    ImGui::Unindent(style.WindowPadding.x);
    ImGui::EndGroup();
    ImGui::PopID();
    const ImVec2 groupMax(ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x,
                          ImGui::GetItemRectMax().y + style.WindowPadding.y);
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), groupMax,
                                        ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding);
    ImGui::Dummy(ImVec2(0.0f, style.WindowPadding.y));
}

void drawSoundFigures(Studio& studio) {
    ImGui::Separator();
    const double used = static_cast<double>(studio.library.memoryUsed());
    const double budget = static_cast<double>(studio.library.memoryBudget());
    ImGui::Text(studio.text(core::MessageKey::ui_memory_mb).c_str(), used / kBytesPerMiB,
                budget / kBytesPerMiB);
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
    if (studio.padOrderCount == 0) {
        // Until the first sound is in, say how the pads work.
        wrappedText(studio, studio.text(core::MessageKey::ui_pad_hint));
    }
    if (ImGui::BeginTable("##pads", kPadColumns, ImGuiTableFlags_SizingStretchSame)) {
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
        ImGui::EndChild();
        ImGui::TableNextColumn();
        if (ImGui::BeginChild("##sound-controls")) {
            drawSoundsColumn(studio);
        }
        ImGui::EndChild();
        ImGui::EndTable();
    }
    if (std::optional<ImportChoice> choice = studio.importDialog->poll(studio.catalog)) {
        importChosenFile(studio, choice->pad, choice->path);
    }
}

}  // namespace vellantro::ui
