// The studio-drawn file chooser used for imports on Linux. Main thread.
#include "ui/linux/drawn_import_dialog.h"

#include <string>

#include "core/locale_catalog.h"
#include "imgui.h"
#include "platform/home_folder.h"

namespace vellantro::ui {
namespace {

constexpr float kDialogWidthPx = 640.0f;
constexpr float kDialogHeightPx = 460.0f;
const ImVec4 kErrorColour(0.85f, 0.2f, 0.2f, 1.0f);
// The dialog reads its keys itself (see poll), so the library's keyboard navigation,
// which would move a second highlight, stays out of it.
constexpr ImGuiWindowFlags kDialogFlags =
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavInputs;

// Where the chooser starts: the home folder, else the root.
std::filesystem::path startingFolder() {
    std::filesystem::path home = platform::homeFolder();
    return home.empty() ? std::filesystem::path("/") : home;
}

bool keyPressed(ImGuiKey key) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key));
}

}  // namespace

std::unique_ptr<ImportDialog> makeImportDialog() {
    return std::make_unique<DrawnImportDialog>();
}

DrawnImportDialog::DrawnImportDialog(std::filesystem::path startFolder)
    : startFolder_(std::move(startFolder)) {}

void DrawnImportDialog::open(int pad, const core::LocaleCatalog&) {
    pad_ = pad;
    open_ = true;
    popupRequested_ = true;
    folder_.clear();
    listing_ = {};
    enter(startFolder_.empty() ? startingFolder() : startFolder_);
}

void DrawnImportDialog::enter(const std::filesystem::path& folder) {
    FolderListing listing = listFolder(folder);
    unreadable_ = !listing.readable;
    if (!listing.readable && !folder_.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    folder_ = error ? folder : absolute.lexically_normal();
    listing_ = std::move(listing);
    selected_ = listing_.entries.empty() ? -1 : 0;
    scrollToSelected_ = true;
}

std::optional<ImportChoice> DrawnImportDialog::activate(int index) {
    if (index < 0 || index >= static_cast<int>(listing_.entries.size())) {
        return std::nullopt;
    }
    const FolderEntry& entry = listing_.entries[static_cast<std::size_t>(index)];
    if (entry.isFolder) {
        enter(entry.path);
        return std::nullopt;
    }
    ImportChoice choice{pad_, entry.path};
    close();
    return choice;
}

void DrawnImportDialog::close() {
    open_ = false;
    popupRequested_ = false;
}

std::optional<ImportChoice> DrawnImportDialog::poll(const core::LocaleCatalog& catalog) {
    if (!open_) {
        return std::nullopt;
    }
    const std::string title = catalog.text(core::MessageKey::ui_import) + "###import-dialog";
    if (popupRequested_) {
        ImGui::OpenPopup("###import-dialog");
        popupRequested_ = false;
    }
    ImGui::SetNextWindowSize(ImVec2(kDialogWidthPx, kDialogHeightPx), ImGuiCond_Appearing);
    bool keepOpen = true;
    if (!ImGui::BeginPopupModal(title.c_str(), &keepOpen, kDialogFlags)) {
        // Closed with the title bar's button (or by anything else outside our control).
        close();
        return std::nullopt;
    }

    std::optional<ImportChoice> choice;
    const int count = static_cast<int>(listing_.entries.size());
    const bool parentAvailable = folder_.has_relative_path();
    bool goParent = false;
    int activated = -1;

    ImGui::TextDisabled("%s", catalog.text(core::MessageKey::ui_import_filter).c_str());
    ImGui::BeginDisabled(!parentAvailable);
    if (ImGui::Button(catalog.text(core::MessageKey::ui_back).c_str())) {
        goParent = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextUnformatted(folder_.string().c_str());
    if (unreadable_) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
        ImGui::TextWrapped("%s", catalog.text(core::MessageKey::library_busy).c_str());
        ImGui::PopStyleColor();
    }

    const float footerPx = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y;
    if (ImGui::BeginChild("##entries", ImVec2(0.0f, -footerPx), true,
                          ImGuiWindowFlags_NoNavInputs)) {
        for (int i = 0; i < count; ++i) {
            const FolderEntry& entry = listing_.entries[static_cast<std::size_t>(i)];
            const std::string label = entry.isFolder ? entry.name + "/" : entry.name;
            ImGui::PushID(i);
            if (ImGui::Selectable(label.c_str(), selected_ == i,
                                  ImGuiSelectableFlags_AllowDoubleClick)) {
                selected_ = i;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    activated = i;
                }
            }
            if (scrollToSelected_ && selected_ == i) {
                ImGui::SetScrollHereY();
            }
            ImGui::PopID();
        }
        scrollToSelected_ = false;
    }
    ImGui::EndChild();

    const bool fileSelected = selected_ >= 0 && selected_ < count &&
                              !listing_.entries[static_cast<std::size_t>(selected_)].isFolder;
    ImGui::BeginDisabled(!fileSelected);
    if (ImGui::Button(catalog.text(core::MessageKey::ui_import).c_str())) {
        activated = selected_;
    }
    ImGui::EndDisabled();
    if (fileSelected) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", catalog.text(core::MessageKey::ui_file).c_str());
        ImGui::SameLine();
        ImGui::TextUnformatted(listing_.entries[static_cast<std::size_t>(selected_)].name.c_str());
    }

    // Keyboard: arrows move the selection, Enter opens or chooses it, Backspace goes to
    // the parent folder, Escape cancels.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        !ImGui::IsAnyItemActive()) {
        if (keyPressed(ImGuiKey_DownArrow) && selected_ + 1 < count) {
            ++selected_;
            scrollToSelected_ = true;
        }
        if (keyPressed(ImGuiKey_UpArrow) && selected_ > 0) {
            --selected_;
            scrollToSelected_ = true;
        }
        if (keyPressed(ImGuiKey_Enter) || keyPressed(ImGuiKey_KeyPadEnter)) {
            activated = selected_;
        }
        if (keyPressed(ImGuiKey_Backspace) && parentAvailable) {
            goParent = true;
        }
        if (keyPressed(ImGuiKey_Escape)) {
            close();
        }
    }

    if (open_ && activated >= 0) {
        choice = activate(activated);
    } else if (open_ && goParent) {
        enter(folder_.parent_path());
    }
    if (!open_) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return choice;
}

}  // namespace vellantro::ui
