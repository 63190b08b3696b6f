// The effects page: noise suppression, automatic level, gate, pitch and formant on the left, the
// five equalizer bands on the right, all edited in the studio's copy of the voice parameters (the
// frame posts it). Main thread, inside the studio frame.
#include <string>

#include "dsp/voice_chain.h"
#include "imgui.h"
#include "ui/effects_commands.h"
#include "ui/pages.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

void drawGateAndPitch(Studio& studio) {
    dsp::VoiceParams& params = studio.voiceParams;
    // Checkbox needs a bool, so a local copy is edited and written back only on a click;
    // paramsDirty then makes Studio::frame post it.
    bool suppress = params.noiseSuppressionOn != 0;
    if (ImGui::Checkbox(studio.text(core::MessageKey::ui_noise_suppression).c_str(), &suppress)) {
        params.noiseSuppressionOn = suppress ? 1 : 0;
        studio.paramsDirty = true;
    }
    // Uses the local copy after the checkbox has run, so the slider greys out in the same frame as
    // the click.
    ImGui::BeginDisabled(!suppress);
    labeledSlider(studio, core::MessageKey::ui_noise_strength, params.noiseSuppressionStrength,
                  0.0f, 1.0f);
    ImGui::EndDisabled();
    bool autoLevel = params.autoLevelOn != 0;
    if (ImGui::Checkbox(studio.text(core::MessageKey::ui_auto_level).c_str(), &autoLevel)) {
        params.autoLevelOn = autoLevel ? 1 : 0;
        studio.paramsDirty = true;
    }
    ImGui::Separator();
    wrappedText(studio, studio.text(core::MessageKey::ui_gate));
    labeledSlider(studio, core::MessageKey::ui_threshold, params.gateThresholdDb, -90.0f, 0.0f);
    labeledSlider(studio, core::MessageKey::ui_hysteresis, params.gateHysteresisDb, 0.0f, 24.0f);
    labeledSlider(studio, core::MessageKey::ui_attack, params.gateAttackMs, 1.0f, 500.0f);
    labeledSlider(studio, core::MessageKey::ui_hold, params.gateHoldMs, 0.0f, 2000.0f);
    labeledSlider(studio, core::MessageKey::ui_release_time, params.gateReleaseMs, 1.0f, 2000.0f);
    ImGui::Separator();
    labeledSlider(studio, core::MessageKey::ui_pitch, params.pitchSemitones, -12.0f, 12.0f,
                  SliderFeel::Semitones);
    labeledSlider(studio, core::MessageKey::ui_formant, params.formantSemitones, -12.0f, 12.0f,
                  SliderFeel::Semitones);
    // The latency is what the voice chain reports, not something worked out from the values edited
    // above. Both parts are sample counts and simply add: 960 and 480 give 1440 samples, shown as
    // 30 ms.
    const dsp::VoiceChainStatus status = studio.context.voiceChain.status();
    const std::string latency = effectsLatencyLine(
        studio.catalog, status.shifterLatencySamples + status.suppressorLatencySamples);
    ImGui::TextUnformatted(latency.c_str());
}

void drawBands(Studio& studio) {
    wrappedText(studio, studio.text(core::MessageKey::ui_equalizer));
    // With every slot taken the button is disabled and cannot be pressed, which is why addBand's
    // -1 goes unchecked. A band added here is drawn by the loop below in the same frame.
    ImGui::BeginDisabled(!canAddBand(studio.voiceParams));
    if (ImGui::Button(studio.text(core::MessageKey::ui_add_band).c_str())) {
        addBand(studio);
    }
    ImGui::EndDisabled();
    for (int j = 0; j < static_cast<int>(studio.voiceParams.bands.size()); ++j) {
        dsp::EqBand& band = studio.voiceParams.bands[static_cast<std::size_t>(j)];
        if (band.present == 0) {
            continue;
        }
        // All bands share the "##band" label and the same slider captions, so the slot number is
        // what tells their widgets apart.
        ImGui::PushID(j);
        // Named by what it shapes; the id stays with the band while the name follows it.
        const std::string title = studio.text(bandNameKey(band.frequencyHz)) + " (" +
                                  frequencyText(band.frequencyHz) + ")";
        // A new band at 1000 Hz is titled with the mids name and "(1.0 kHz)". The title goes
        // through "%s" so that a percent sign in a translation is not read as a format.
        if (ImGui::TreeNodeEx("##band", ImGuiTreeNodeFlags_DefaultOpen, "%s", title.c_str())) {
            labeledSlider(studio, core::MessageKey::ui_frequency, band.frequencyHz, 20.0f, 20000.0f,
                          SliderFeel::Logarithmic);
            labeledSlider(studio, core::MessageKey::ui_band_gain, band.gainDb, -18.0f, 18.0f);
            labeledSlider(studio, core::MessageKey::ui_q, band.q, 0.1f, 10.0f);
            // Removing only clears the present flag and the array keeps its size, so `band` and
            // the loop stay valid, and TreePop and PopID still run. The node is gone from the next
            // frame.
            if (ImGui::Button(studio.text(core::MessageKey::ui_remove_band).c_str())) {
                removeBand(studio, j);
            }
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

}  // namespace

void drawEffectsPage(Studio& studio) {
    // EndTable may follow only a BeginTable that returned true, hence the early return; the
    // EndChild calls below are owed either way.
    if (!ImGui::BeginTable("##effect-columns", 2, ImGuiTableFlags_SizingStretchSame)) {
        return;
    }
    ImGui::TableNextColumn();
    if (beginPaddedChild("##gate-pitch")) {
        drawGateAndPitch(studio);
    }
    ImGui::EndChild();
    ImGui::TableNextColumn();
    if (beginPaddedChild("##eq-bands")) {
        drawBands(studio);
    }
    ImGui::EndChild();
    ImGui::EndTable();
}

}  // namespace vellantro::ui
