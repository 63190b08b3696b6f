// The connection page: input source, phone connection and listening address, the
// devices that can serve as the virtual cable, release and re-acquire, and the
// first-run guide while it is due. Main thread, inside the studio frame.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "device/cable_maker.h"
#include "device/device_manager.h"
#include "imgui.h"
#include "net/interface_selection.h"
#include "net/transport.h"
#include "ui/connection_commands.h"
#include "ui/known_phones.h"
#include "ui/link_health.h"
#include "ui/mixer_commands.h"
#include "ui/pages.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

constexpr std::size_t kAddressTextBytes = 16;

// The source is asked of the device manager every frame, so the buttons follow a change made
// elsewhere too. A click shows from the next frame on; a click on the button already set calls
// chooseInputSource again.
void drawInputSource(Studio& studio) {
    const bool pc = studio.context.deviceManager.inputSource() == device::InputSource::Pc;
    const std::string& source = studio.text(pc ? core::MessageKey::device_source_pc
                                               : core::MessageKey::device_source_phone);
    ImGui::TextUnformatted(
        studio.catalog.format(core::MessageKey::device_input_source, {{"source", source}}).c_str());
    if (ImGui::RadioButton(studio.text(core::MessageKey::device_source_phone).c_str(), !pc)) {
        chooseInputSource(studio, device::InputSource::Phone);
    }
    ImGui::SameLine();
    if (ImGui::RadioButton(studio.text(core::MessageKey::device_source_pc).c_str(), pc)) {
        chooseInputSource(studio, device::InputSource::Pc);
    }
}

void drawConnection(Studio& studio) {
    const net::Transport& transport = studio.context.transport;
    wrappedText(studio, studio.text(phoneConnectionKey(transport)));
    std::array<char, kAddressTextBytes> address{};
    net::formatAddress(transport.boundAddress(), address.data(), address.size());
    // The catalog text is itself the printf format: each translation must take a string, a string
    // and an unsigned, in that order, or the arguments are misread.
    ImGui::Text(studio.text(core::MessageKey::ui_format_endpoint).c_str(),
                studio.text(core::MessageKey::ui_endpoint).c_str(), address.data(),
                static_cast<unsigned>(transport.boundControlPort()));
}

// ImGui derives the popup's id from this text and the current ID stack, so the open test,
// OpenPopup and BeginPopupModal must use the same string at the same stack level.
constexpr const char* kNotACablePopup = "##not-a-cable";

// Draws one half of the list: the cables, or the ordinary outputs. Both passes get the same full
// vector and skip the rows of the other kind.
void drawCandidateRows(Studio& studio, const std::vector<device::CableCandidate>& candidates,
                       bool cables) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].isCable != cables) {
            continue;
        }
        // Two devices may carry the same name, which alone would give their rows one id. The index
        // counts through the whole list, so rows of the two passes do not collide either.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(candidates[i].render.name.c_str(),
                              isBoundCandidate(studio, candidates[i]))) {
            // A cable is switched to at once, and so is an ordinary output that is already bound,
            // since the user has accepted it before. Any other output waits for the answer in
            // drawNotACableQuestion.
            if (cables || isBoundCandidate(studio, candidates[i])) {
                chooseCable(studio, candidates[i]);
            } else {
                // Kept in the studio because the candidate list lives for one frame, while the
                // question stays open over many.
                studio.pendingOutput = candidates[i];
            }
        }
        ImGui::PopID();
    }
}

// An ordinary output chosen as the cable: the voice would play into the room, so the
// user confirms first.
void drawNotACableQuestion(Studio& studio) {
    // Opened here and not in the row that was clicked: the row's PushID would give the popup a
    // different id from the one BeginPopupModal looks for.
    if (studio.pendingOutput && !ImGui::IsPopupOpen(kNotACablePopup)) {
        ImGui::OpenPopup(kNotACablePopup);
    }
    // EndPopup belongs only to a BeginPopupModal that returned true, so this exit must not call
    // it, while the next one must.
    if (!ImGui::BeginPopupModal(kNotACablePopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    // With nothing pending there is nothing to ask. This exit also guards the uses of
    // pendingOutput below.
    if (!studio.pendingOutput) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // The window sizes itself to its content and so gives no width to wrap at; this sets one, 480
    // pixels at a font size of 16.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
    ImGui::TextUnformatted(
        studio.catalog
            .format(core::MessageKey::ui_not_a_cable, {{"name", studio.pendingOutput->render.name}})
            .c_str());
    ImGui::PopTextWrapPos();
    if (ImGui::Button(studio.text(core::MessageKey::ui_cancel).c_str())) {
        studio.pendingOutput.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_use_anyway).c_str())) {
        // Copied out before the reset, which destroys the stored candidate; chooseCable takes a
        // reference.
        const device::CableCandidate chosen = *studio.pendingOutput;
        studio.pendingOutput.reset();
        ImGui::CloseCurrentPopup();
        chooseCable(studio, chosen);
    }
    ImGui::EndPopup();
}

// What to do while no cable is bound, for this platform only: where the audio server
// can make one, a button and the same as a command to copy; elsewhere the driver steps.
void drawCableSteps(Studio& studio) {
    wrappedText(studio, studio.text(core::MessageKey::device_cable_missing));
    device::CableMaker* maker = studio.cableMaker;
    if (maker == nullptr) {
        for (core::MessageKey key :
             {core::MessageKey::device_step_download, core::MessageKey::device_step_install,
              core::MessageKey::device_step_select}) {
            wrappedText(studio, studio.text(key));
        }
        return;
    }
    wrappedText(studio, studio.text(core::MessageKey::device_linux_step_create));
    if (ImGui::Button(studio.text(core::MessageKey::ui_create_cable).c_str())) {
        createCable(studio);
    }
    // Read-only but selectable, so the command can be copied by hand as well.
    std::string command = maker->command();
    const std::string& copy = studio.text(core::MessageKey::ui_copy);
    const ImGuiStyle& style = ImGui::GetStyle();
    // A negative width makes the field end that far from the right edge, leaving room for the copy
    // button. With a label of 40 pixels, a frame padding of 4 and a spacing of 8 it stops 40 + 8 +
    // 8 = 56 pixels short.
    ImGui::SetNextItemWidth(
        -(ImGui::CalcTextSize(copy.c_str()).x + 2.0f * style.FramePadding.x + style.ItemSpacing.x));
    // ImGui wants a writable buffer and its size with the terminating zero, hence the local string
    // and the + 1.
    ImGui::InputText("##cable-command", command.data(), command.size() + 1,
                     ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine();
    if (ImGui::Button(copy.c_str())) {
        ImGui::SetClipboardText(command.c_str());
    }
    wrappedText(studio, studio.text(core::MessageKey::device_linux_step_select));
}

// Refresh comes before the listing, so its result shows in the same frame. Both row passes then
// work on that one snapshot.
void drawCables(Studio& studio) {
    wrappedText(studio, studio.text(core::MessageKey::ui_cable));
    if (ImGui::Button(studio.text(core::MessageKey::ui_refresh).c_str())) {
        refreshDevices(studio);
    }
    const std::vector<device::CableCandidate> candidates =
        studio.context.deviceManager.listCandidates();
    drawCandidateRows(studio, candidates, true);
    const bool others = std::any_of(candidates.begin(), candidates.end(),
                                    [](const device::CableCandidate& c) { return !c.isCable; });
    if (others) {
        ImGui::Spacing();
        wrappedText(studio, studio.text(core::MessageKey::ui_other_outputs));
        drawCandidateRows(studio, candidates, false);
    }
    drawNotACableQuestion(studio);
    // Asked after the rows and the question, so a cable bound by a click in this frame already
    // hides the steps.
    if (!studio.context.deviceManager.boundCable().has_value()) {
        drawCableSteps(studio);
    } else if (studio.cableMaker != nullptr && studio.firstRunPending) {
        // A cable made for this session only: offer to have it at every login.
        if (ImGui::Button(studio.text(core::MessageKey::ui_keep_cable).c_str())) {
            keepCable(studio);
        }
    }
    if (ImGui::Button(studio.text(core::MessageKey::ui_release_device).c_str())) {
        releaseDevice(studio);
    }
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_acquire_device).c_str())) {
        acquireDevice(studio);
    }
}

// Modules as squares on white with the quiet zone around them, whatever the theme.
void drawQrCode(const net::BrowserPairingCode& code) {
    // Without a code nothing is drawn and no space is taken.
    if (code.size <= 0) {
        return;
    }
    constexpr int kQuietModules = 4;
    // Whole pixels keep all modules equally wide. A font size of 16 gives 4.8, rounded down to 4;
    // a code of 25 modules is then 4 × (25 + 8) = 132 pixels wide.
    const float module = std::max(3.0f, std::floor(ImGui::GetFontSize() * 0.3f));
    const float side = module * static_cast<float>(code.size + 2 * kQuietModules);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(origin, ImVec2(origin.x + side, origin.y + side), IM_COL32_WHITE);
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size; ++x) {
            // The modules are stored row by row: with a size of 25, x = 3 and y = 2 is entry 53.
            // Zero is a light module, which the white square already shows.
            if (code.dark[static_cast<std::size_t>(y * code.size + x)] == 0) {
                continue;
            }
            const float left = origin.x + module * static_cast<float>(x + kQuietModules);
            const float top = origin.y + module * static_cast<float>(y + kQuietModules);
            draw->AddRectFilled(ImVec2(left, top), ImVec2(left + module, top + module),
                                IM_COL32_BLACK);
        }
    }
    // Drawing through the draw list does not move the layout cursor; this reserves the square so
    // that the next widget lands below it.
    ImGui::Dummy(ImVec2(side, side));
}

// The switch, the port, and while the server runs the one-time code as a QR code and
// as a link, with the certificate's fingerprint to compare on the phone.
void drawBrowserPhone(Studio& studio) {
    net::BrowserPhoneLink* link = studio.browserPhone;
    if (link == nullptr) {
        return;
    }
    ImGui::Separator();
    // The checkbox edits a copy. applyBrowserPhone stores the new value, applies it to the server
    // and saves it together.
    bool enabled = studio.browserPhoneEnabled;
    if (ImGui::Checkbox(studio.text(core::MessageKey::ui_browser_phone).c_str(), &enabled)) {
        applyBrowserPhone(studio, enabled, studio.browserPhonePort);
    }
    // The field starts from the stored port each frame and is taken only on Enter, so the server
    // does not move with every digit. A number outside 1..65535 is ignored; cast to 16 bits, 65536
    // would become 0.
    int port = studio.browserPhonePort;
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 6.0f);
    if (ImGui::InputInt(studio.text(core::MessageKey::ui_browser_port).c_str(), &port, 0, 0,
                        ImGuiInputTextFlags_EnterReturnsTrue) &&
        port >= 1 && port <= 65535 && port != studio.browserPhonePort) {
        applyBrowserPhone(studio, studio.browserPhoneEnabled, static_cast<std::uint16_t>(port));
    }
    if (!studio.browserPhoneEnabled) {
        return;
    }
    // The switch can be on without a running server, because applyBrowserPhone keeps the choice
    // even when the server fails to start.
    if (!link->running()) {
        wrappedText(studio, studio.text(core::MessageKey::ui_browser_not_running));
        return;
    }
    if (studio.context.transport.browserSessionActive()) {
        wrappedText(studio, studio.text(core::MessageKey::ui_browser_connected));
    }
    wrappedText(studio, studio.text(core::MessageKey::ui_browser_scan));
    // Fetched once per frame, so the QR code, the link shown and the link copied agree. A code
    // renewed below appears in the next frame.
    const net::BrowserPairingCode code = link->pairingCode();
    drawQrCode(code);
    std::string text = code.link;
    const std::string& copy = studio.text(core::MessageKey::ui_copy);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(
        -(ImGui::CalcTextSize(copy.c_str()).x + 2.0f * style.FramePadding.x + style.ItemSpacing.x));
    ImGui::InputText("##browser-link", text.data(), text.size() + 1, ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine();
    // The part after ## is not shown but counts for the id, which keeps this button apart from the
    // copy button of drawCableSteps in the same window.
    if (ImGui::Button((copy + "##browser-link").c_str())) {
        ImGui::SetClipboardText(code.link.c_str());
    }
    if (ImGui::Button(studio.text(core::MessageKey::ui_browser_new_code).c_str())) {
        link->renewPairingCode();
    }
    wrappedText(studio, studio.text(core::MessageKey::ui_browser_fingerprint));
    wrappedText(studio, link->fingerprint());
    if (ImGui::Button(studio.text(core::MessageKey::ui_browser_renew).c_str())) {
        renewBrowserCertificate(studio);
    }
    wrappedText(studio, studio.text(core::MessageKey::ui_browser_renew_note));
}

void drawFirstRunGuide(Studio& studio) {
    ImGui::Separator();
    wrappedText(studio, studio.text(core::MessageKey::ui_setup));
    // Must run before the step text and canAdvance are read, as both depend on these flags. It can
    // also bind a newly detected cable, so drawing the guide may change the device in use.
    updateFirstRunFlags(studio);
    wrappedText(studio, studio.text(studio.firstRun.stepText()));
    const bool canAdvance = studio.firstRun.canAdvance();
    if (!canAdvance) {
        // Why Next waits, in words, next to the disabled button.
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        wrappedText(studio, studio.text(studio.firstRun.blockedText()));
        ImGui::PopStyleColor();
    }
    // BeginDisabled pushes a state even when its argument is false, so EndDisabled follows in
    // either case.
    ImGui::BeginDisabled(!canAdvance);
    if (ImGui::Button(studio.text(core::MessageKey::ui_next).c_str())) {
        // Completing the last step clears firstRunPending; the guide still finishes this frame and
        // is gone in the next.
        firstRunNext(studio);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(studio.text(core::MessageKey::ui_back).c_str())) {
        firstRunBack(studio);
    }
}

}  // namespace

void drawConnectionPage(Studio& studio) {
    if (beginPaddedChild("##connection-controls")) {
        drawInputSource(studio);
        drawConnection(studio);
        drawCables(studio);
        drawBrowserPhone(studio);
        drawKnownPhones(studio);
        drawLinkHealth(studio);
        if (studio.firstRunPending) {
            drawFirstRunGuide(studio);
        }
    }
    // Called whether or not the child was visible, as ImGui requires for every child begun.
    ImGui::EndChild();
}

}  // namespace vellantro::ui
