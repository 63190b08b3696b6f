// The pairing question as a modal popup. Main thread.
#include "ui/pairing_modal.h"

#include <optional>
#include <string>

#include "imgui.h"
#include "net/studio_pairing_prompt.h"

namespace vellantro::ui {
namespace {

// The popup's identity stays fixed whatever the title text.
constexpr const char* kPopupId = "###vellantro-pairing";
constexpr float kQuestionWrapPx = 420.0f;

// Checks the item submitted last, so each call must directly follow its button. Passing false
// ignores key repeat, so a held key counts once.
bool pressedOnFocus() {
    return ImGui::IsItemFocused() &&
           (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
}

}  // namespace

std::uint64_t drawPairingModal(net::StudioPairingPrompt& prompt,
                               const PairingButtonTexts& buttons) {
    const std::optional<net::StudioPairingPrompt::Question> question = prompt.openQuestion();
    // ImGui hashes a label only from its "###" on, so this label and the bare kPopupId name the
    // same popup.
    const std::string label = (question ? question->title : std::string()) + kPopupId;
    // Read before OpenPopup, so the frame that opens the popup still counts as not open.
    const bool wasOpen = ImGui::IsPopupOpen(kPopupId);
    if (question && !wasOpen) {
        ImGui::OpenPopup(kPopupId);
    }
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(
            label.c_str(), nullptr,
            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // EndPopup may be called only when BeginPopupModal returned true.
        return 0;
    }
    if (!question) {
        // Answered elsewhere or cancelled while shown.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return 0;
    }
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kQuestionWrapPx);
    ImGui::TextUnformatted(question->text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();

    // The "##" suffixes stay hidden and keep the button ids distinct even if two texts are equal.
    const std::string yes = std::string(buttons.yes) + "##pairing-yes";
    const std::string notNow = std::string(buttons.notNow) + "##pairing-not-now";
    const std::string no = std::string(buttons.no) + "##pairing-no";
    std::optional<net::PairingAnswer> answer;
    if (ImGui::Button(yes.c_str()) || pressedOnFocus()) {
        answer = net::PairingAnswer::Approved;
    }
    ImGui::SameLine();
    if (ImGui::Button(notNow.c_str()) || pressedOnFocus()) {
        answer = net::PairingAnswer::NotNow;
    }
    // Applies to the item just submitted, so it must stay between the Not now button and the next
    // one.
    ImGui::SetItemDefaultFocus();
    ImGui::SameLine();
    if (ImGui::Button(no.c_str()) || pressedOnFocus()) {
        answer = net::PairingAnswer::Refused;
    }
    // A button's answer from this frame takes precedence over Escape.
    if (!answer && ImGui::IsWindowFocused() &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        answer = net::PairingAnswer::NotNow;
    }
    if (answer) {
        prompt.answer(question->id, *answer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    // For a question with id 7, the opening frame returns 0, later frames return 7, and the frame
    // that answers it returns 0.
    return wasOpen && !answer ? question->id : 0;
}

}  // namespace vellantro::ui
