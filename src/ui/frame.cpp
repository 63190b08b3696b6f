// One frame of the studio: theme, header, navigation, command line, the selected page
// with its fade, footer, the pairing question, and the posting of edited parameters.
// Main thread, between StudioWindow::beginFrame and present.
#include <algorithm>
#include <array>
#include <string>

#include "audio/audio_control_sink.h"
#include "device/device_manager.h"
#include "core/logger.h"
#include "imgui.h"
#include "net/transport.h"
#include "ui/pages.h"
#include "ui/pairing_modal.h"
#include "ui/phone_commands.h"
#include "ui/studio.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

// The answer words of the catalog ("yes", "evet") as button captions: first letter up.
std::string buttonWord(const std::string& word) {
    std::string caption = word;
    // Only a to z is raised; the first byte of a multi-byte UTF-8 letter lies outside that range,
    // and shifting it would corrupt the letter.
    if (!caption.empty() && caption[0] >= 'a' && caption[0] <= 'z') {
        caption[0] = static_cast<char>(caption[0] - 'a' + 'A');
    }
    return caption;
}

constexpr float kTitleScale = 1.25f;
constexpr float kStatusFromRightPx = 350.0f;
constexpr float kColourFromRightPx = 170.0f;
constexpr float kNavigationHeightPx = 30.0f;
constexpr float kFooterHeightPx = 42.0f;
constexpr float kPageFadeSeconds = 0.15f;
// The first frame after an idle wait can have a long delta; the fade still plays.
constexpr float kLongestFadeStepSeconds = 0.1f;
constexpr float kMinItemWidthPx = 200.0f;
constexpr float kItemWidthShare = 0.65f;

// The position is the page number: drawNavigation passes it to selectPage and drawPage switches on
// it, so this order must match the kPage constants.
constexpr std::array<core::MessageKey, 6> kPageKeys = {
    core::MessageKey::ui_mixer,    core::MessageKey::ui_effects,
    core::MessageKey::ui_phone,    core::MessageKey::ui_connection,
    core::MessageKey::ui_settings, core::MessageKey::ui_diagnostics,
};

void drawHeader(Studio& studio) {
    ImGui::SetWindowFontScale(kTitleScale);
    wrappedText(studio, studio.text(core::MessageKey::app_name));
    // Back to normal before the status text, or the rest of the window would keep the title's
    // size.
    ImGui::SetWindowFontScale(1.0f);
    // SameLine counts from the window's left edge, so the offset is worked out from the content's
    // right edge to keep the status 350 px from it at any width.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kStatusFromRightPx);
    ImGui::TextUnformatted(studio.text(phoneConnectionKey(studio.context.transport)).c_str());
    ImGui::SameLine();
    // Read from the transport on each frame and passed on negated, because the toggle shows
    // whether the microphone is on.
    const bool muted = studio.context.transport.controlState().muted;
    actionToggle(studio, core::MessageKey::ui_mic_on, core::MessageKey::ui_mic_off, !muted,
                 net::kActionToggleMute);
    ImGui::Spacing();
    ImGui::Separator();
}

void drawNavigation(Studio& studio) {
    if (ImGui::BeginTable("##navigation", static_cast<int>(kPageKeys.size()),
                          ImGuiTableFlags_SizingFixedFit)) {
        for (int i = 0; i < static_cast<int>(kPageKeys.size()); ++i) {
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            // The selected test runs before the click is handled, so the highlight moves one frame
            // later, while drawContent already draws the new page in this one.
            if (ImGui::Selectable(studio.text(kPageKeys[i]).c_str(), studio.page == i, 0,
                                  ImVec2(0.0f, kNavigationHeightPx))) {
                studio.selectPage(i);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Separator();
}

void drawPage(Studio& studio) {
    switch (studio.page) {
        case kPageMixer:
            drawMixerPage(studio);
            break;
        case kPageEffects:
            drawEffectsPage(studio);
            break;
        case kPagePhone:
            drawPhonePage(studio);
            break;
        case kPageConnection:
            drawConnectionPage(studio);
            break;
        case kPageSettings:
            drawSettingsPage(studio);
            break;
        // Also takes any number without a case of its own, so some page is always drawn.
        default:
            drawDiagnosticsPage(studio);
            break;
    }
}

// The message line keeps its place whether or not there is a message, so the page does
// not move when one comes or goes; only a message longer than a line takes more room.
void drawMessageLine(Studio& studio) {
    const float width = ImGui::GetContentRegionAvail().x;
    // Measured with wrapping at the available width, so a long message gets its full height. With
    // 14 px lines and 4 px spacing, an empty or one-line message takes 18 px and three lines take
    // 46.
    const float needed =
        studio.commandMessage.empty()
            ? 0.0f
            : ImGui::CalcTextSize(studio.commandMessage.c_str(), nullptr, false, width).y;
    const float height =
        std::max(ImGui::GetTextLineHeight(), needed) + ImGui::GetStyle().ItemSpacing.y;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    if (ImGui::BeginChild("##message", ImVec2(0.0f, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        if (!studio.commandMessage.empty()) {
            wrappedText(studio, studio.commandMessage);
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void drawContent(Studio& studio) {
    // Leaves room for drawFooter, which runs next: with 600 px left, the content gets 558.
    const float height = ImGui::GetContentRegionAvail().y - kFooterHeightPx;
    // The page's own columns scroll; the frame around them never does, so there is one
    // scroll region per column and never one inside another.
    if (ImGui::BeginChild("##content", ImVec2(0.0f, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        const float step = std::min(ImGui::GetIO().DeltaTime, kLongestFadeStepSeconds);
        // pageFade climbs to 1 and serves as the alpha. From 0, a 16 ms frame adds about 0.107, so
        // the fade takes ten frames; a capped step adds 0.667, so even then it takes two.
        studio.pageFade = std::min(1.0f, studio.pageFade + step / kPageFadeSeconds);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, studio.pageFade);
        // 1000 px of page width gives items 650 px; 250 px would give 162.5, so the minimum of 200
        // applies.
        ImGui::PushItemWidth(
            std::max(kMinItemWidthPx, kItemWidthShare * ImGui::GetContentRegionAvail().x));
        drawPage(studio);
        ImGui::PopItemWidth();
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::Separator();
}

void drawFooter(Studio& studio) {
    const device::DeviceManager& devices = studio.context.deviceManager;
    const device::DeviceStatus status = devices.status();
    // The order matters: released and suspended are tested first, so a cable's name shows only
    // outside those two states.
    if (status.state == device::DeviceState::Released) {
        ImGui::TextUnformatted(studio.text(core::MessageKey::device_released).c_str());
    } else if (status.state == device::DeviceState::Suspended) {
        ImGui::TextUnformatted(studio.text(core::MessageKey::device_suspended).c_str());
    } else if (const auto cable = devices.boundCable()) {
        ImGui::TextUnformatted(cable->render.name.c_str());
    } else {
        ImGui::TextUnformatted(studio.text(core::MessageKey::device_cable_missing).c_str());
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kColourFromRightPx);
    // The picker writes straight into accent, which applyTheme reads at the start of the next
    // frame; this block only saves it.
    if (ImGui::ColorEdit3(studio.text(core::MessageKey::ui_colour).c_str(), studio.accent.data(),
                          ImGuiColorEditFlags_NoInputs)) {
        studio.saveSettings();
    }
}

}  // namespace

void Studio::selectPage(int index) {
    page = index;
    // At 0 the page starts invisible and drawContent raises it; without animations it is opaque at
    // once. Clicking the page already open restarts its fade.
    pageFade = animations ? 0.0f : 1.0f;
}

void Studio::frame() {
    finishKeyCapture(*this);
    applyTheme(lightTheme, accent);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##studio", nullptr, flags)) {
        drawHeader(*this);
        drawNavigation(*this);
        drawMessageLine(*this);
        drawContent(*this);
        drawFooter(*this);
    }
    ImGui::End();

    if (pairingPrompt != nullptr) {
        const std::string yes = buttonWord(text(core::MessageKey::value_yes));
        const std::string no = buttonWord(text(core::MessageKey::value_no));
        const std::uint64_t shown =
            drawPairingModal(*pairingPrompt, {yes, text(core::MessageKey::pairing_not_now), no});
        // Remembering the last number logged gives one log line per question instead of one per
        // frame; 0 logs nothing.
        if (shown != 0 && shown != loggedPairingQuestion) {
            // Says when the user could first answer, for support and for scripted answers.
            context.logger.write(core::LogLevel::Info, "pairing question on screen");
            loggedPairingQuestion = shown;
        }
    }
    // Runs after the pages are drawn, so a frame's edits are posted together. If the sink returns
    // false, paramsDirty stays set and the next frame tries again.
    if (paramsDirty && context.controlSink.applyVoiceParams(voiceParams)) {
        paramsDirty = false;
        // While paramsFromFile is set, a successful post is not followed by a save; the flag is
        // then cleared, so later edits are saved.
        if (!paramsFromFile) {
            saveSettings();
        }
        paramsFromFile = false;
    }
}

}  // namespace vellantro::ui
