// The studio-drawn file chooser used for imports on Linux. Main thread.
#include "ui/linux/drawn_import_dialog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/locale_catalog.h"
#include "imgui.h"
#include "platform/home_folder.h"
#include "platform/linux/user_folders.h"

namespace vellantro::ui {
namespace {

// Draws a modal file chooser with ImGui and answers with the pad and the path picked. open records
// the pad and loads a folder; the drawing happens in poll, once a frame. Moves between folders go
// through enter, which replaces the folder, its listing, the selection and the path field
// together. A typed path is settled at once by openTyped, while clicks and keys in poll note a row
// or a wish for the parent, carried out after the list is drawn. lastFolder_ carries the folder of
// the last import to the next open.
constexpr float kDialogWidthPx = 640.0f;
constexpr float kDialogHeightPx = 460.0f;
const ImVec4 kErrorColour(0.85f, 0.2f, 0.2f, 1.0f);
// The dialog reads its keys itself (see poll), so the library's keyboard navigation,
// which would move a second highlight, stays out of it.
constexpr ImGuiWindowFlags kDialogFlags =
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNavInputs;

// Hovering a row shows this much of the selection colour, so the two never look alike.
constexpr float kHoverAlphaShare = 0.35f;

struct Shortcut {
    core::MessageKey label;
    const char* kind;  // user-dirs name; null for the home folder
};

// Buttons appear in this order, and an entry whose folder comes back empty gets none.
constexpr Shortcut kShortcuts[] = {
    {core::MessageKey::ui_folder_home, nullptr},
    {core::MessageKey::ui_folder_music, "MUSIC"},
    {core::MessageKey::ui_folder_desktop, "DESKTOP"},
    {core::MessageKey::ui_folder_downloads, "DOWNLOAD"},
};

std::filesystem::path shortcutFolder(const Shortcut& shortcut) {
    return shortcut.kind == nullptr ? platform::homeFolder() : platform::userFolder(shortcut.kind);
}

// Where the chooser starts without a folder last used: Music, else home, else the root.
std::filesystem::path startingFolder() {
    std::filesystem::path music = platform::userFolder("MUSIC");
    if (!music.empty()) {
        return music;
    }
    std::filesystem::path home = platform::homeFolder();
    return home.empty() ? std::filesystem::path("/") : home;
}

// ImGui repeats a held key by default, so holding an arrow keeps moving the selection.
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
    // The popup cannot be opened here: ImGui wants OpenPopup and BeginPopupModal in the same ID
    // scope, so poll does both.
    popupRequested_ = true;
    // With no folder shown, enter takes even an unreadable one and sets unreadable_, which the
    // fallback below tests. A folder left from the last time would be kept instead.
    folder_.clear();
    listing_ = {};
    // A start folder given to the constructor wins over the last one used.
    if (!startFolder_.empty()) {
        enter(startFolder_);
    } else if (!lastFolder_.empty()) {
        enter(lastFolder_);
    }
    if (folder_.empty() || unreadable_) {
        // Cleared again so that the starting folder replaces the failed one even if it cannot be
        // read either.
        folder_.clear();
        enter(startingFolder());
    }
}

void DrawnImportDialog::setShowHidden(bool show) {
    showHidden_ = show;
    if (!folder_.empty()) {
        // enter assigns folder_, so it is given a copy and not a reference to the member it
        // overwrites.
        const std::filesystem::path folder = folder_;
        enter(folder);
    }
}

void DrawnImportDialog::enter(const std::filesystem::path& folder) {
    FolderListing listing = listFolder(folder, showHidden_);
    unreadable_ = !listing.readable;
    // An unreadable folder leaves the current one and its rows in place; only the flag changes,
    // and poll shows the message.
    if (!listing.readable && !folder_.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    // The folder is stored absolute and without dot segments: "/home/a/../b" becomes "/home/b". If
    // no absolute form can be found, it is kept as given.
    folder_ = error ? folder : absolute.lexically_normal();
    // This must come after the last use of `folder`: activate passes a path that lives inside
    // listing_, and the assignment destroys it.
    listing_ = std::move(listing);
    // -1 stands for no selection in an empty folder; otherwise the first row is selected.
    selected_ = listing_.entries.empty() ? -1 : 0;
    scrollToSelected_ = true;
    const std::string shown = folder_.string();
    // A path too long for the field is cut there, with room kept for the terminator; folder_ still
    // holds all of it.
    const std::size_t length = std::min(shown.size(), pathField_.size() - 1);
    std::memcpy(pathField_.data(), shown.data(), length);
    pathField_[length] = '\0';
}

std::optional<ImportChoice> DrawnImportDialog::openTyped(const std::filesystem::path& typed) {
    std::error_code error;
    // A relative path is taken from the folder shown, as a shell would from its own.
    const std::filesystem::path path = typed.is_absolute() ? typed : folder_ / typed;
    // The overloads with an error code do not throw, so a path that does not exist falls through
    // to the failure at the end.
    if (std::filesystem::is_directory(path, error)) {
        enter(path);
        return std::nullopt;
    }
    if (std::filesystem::is_regular_file(path, error) && isOfferedSoundFile(path)) {
        // The typed file may lie outside the folder shown, so its own parent is what gets
        // remembered.
        lastFolder_ = path.parent_path();
        ImportChoice choice{pad_, path.lexically_normal()};
        close();
        return choice;
    }
    // This shares the flag for unreadable folders, so poll shows the same message; entering a
    // readable folder clears it.
    unreadable_ = true;
    return std::nullopt;
}

std::optional<ImportChoice> DrawnImportDialog::activate(int index) {
    // Turns away -1, the index of an empty list, as well as an index past the end.
    if (index < 0 || index >= static_cast<int>(listing_.entries.size())) {
        return std::nullopt;
    }
    const FolderEntry& entry = listing_.entries[static_cast<std::size_t>(index)];
    if (entry.isFolder) {
        // `entry` refers into listing_, which enter replaces, so it must not be used after this
        // call.
        enter(entry.path);
        return std::nullopt;
    }
    lastFolder_ = folder_;
    ImportChoice choice{pad_, entry.path};
    close();
    return choice;
}

void DrawnImportDialog::drawShortcuts(const core::LocaleCatalog& catalog) {
    for (const Shortcut& shortcut : kShortcuts) {
        const std::filesystem::path folder = shortcutFolder(shortcut);
        if (folder.empty()) {
            continue;  // a folder this user does not have
        }
        if (ImGui::Button(catalog.text(shortcut.label).c_str())) {
            enter(folder);
        }
        // Called after each button drawn, so the checkbox ends up on the same row and a skipped
        // folder leaves no gap.
        ImGui::SameLine();
    }
    bool showHidden = showHidden_;
    if (ImGui::Checkbox(catalog.text(core::MessageKey::ui_show_hidden).c_str(), &showHidden)) {
        setShowHidden(showHidden);
    }
}

void DrawnImportDialog::drawPathRow(const core::LocaleCatalog& catalog, bool& goParent,
                                    std::optional<ImportChoice>& choice) {
    // The root has no relative part, so Back is disabled at "/".
    ImGui::BeginDisabled(!folder_.has_relative_path());
    if (ImGui::Button(catalog.text(core::MessageKey::ui_back).c_str())) {
        goParent = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Typing alone changes just the buffer; the path is acted on when Enter is pressed.
    if (ImGui::InputText("##path", pathField_.data(), pathField_.size(),
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        choice = openTyped(std::filesystem::path(pathField_.data()));
    }
}

void DrawnImportDialog::close() {
    // This changes state only. The ImGui popup is dismissed by poll, which alone is inside it.
    open_ = false;
    popupRequested_ = false;
}

std::optional<ImportChoice> DrawnImportDialog::poll(const core::LocaleCatalog& catalog) {
    if (!open_) {
        return std::nullopt;
    }
    // ImGui takes the ID from the "###" part, so the title can change with the language and still
    // match the popup opened below.
    const std::string title = catalog.text(core::MessageKey::ui_import) + "###import-dialog";
    if (popupRequested_) {
        ImGui::OpenPopup("###import-dialog");
        popupRequested_ = false;
    }
    ImGui::SetNextWindowSize(ImVec2(kDialogWidthPx, kDialogHeightPx), ImGuiCond_Appearing);
    bool keepOpen = true;
    // When this returns false EndPopup must not be called, hence the direct return.
    if (!ImGui::BeginPopupModal(title.c_str(), &keepOpen, kDialogFlags)) {
        // Closed with the title bar's button (or by anything else outside our control).
        close();
        return std::nullopt;
    }

    std::optional<ImportChoice> choice;
    const bool parentAvailable = folder_.has_relative_path();
    bool goParent = false;
    // Row to act on, or -1. It is settled after the list, because entering a folder replaces the
    // entries that the loop is still reading.
    int activated = -1;

    ImGui::TextDisabled("%s", catalog.text(core::MessageKey::ui_import_filter).c_str());
    drawShortcuts(catalog);
    drawPathRow(catalog, goParent, choice);
    if (unreadable_) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
        ImGui::TextWrapped("%s", catalog.text(core::MessageKey::library_busy).c_str());
        ImGui::PopStyleColor();
    }

    // Height kept free for the button row; the negative child height below leaves this much at the
    // bottom.
    const float footerPx = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y;
    // The path row may have entered another folder: count what is listed now.
    const int count = static_cast<int>(listing_.entries.size());
    ImVec4 hover = ImGui::GetStyleColorVec4(ImGuiCol_Header);
    hover.w *= kHoverAlphaShare;
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, hover);
    if (ImGui::BeginChild("##entries", ImVec2(0.0f, -footerPx), true,
                          ImGuiWindowFlags_NoNavInputs)) {
        for (int i = 0; i < count; ++i) {
            const FolderEntry& entry = listing_.entries[static_cast<std::size_t>(i)];
            const std::string label = entry.isFolder ? entry.name + "/" : entry.name;
            ImGui::PushID(i);
            if (ImGui::Selectable(label.c_str(), selected_ == i,
                                  ImGuiSelectableFlags_AllowDoubleClick)) {
                selected_ = i;
                // The first click selects the row; the flag above makes Selectable report the
                // second press too, which activates it.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    activated = i;
                }
            }
            // Scrolls once after the selection or folder changes. Doing so every frame would pull
            // the list back whenever the user scrolled away.
            if (scrollToSelected_ && selected_ == i) {
                ImGui::SetScrollHereY();
            }
            ImGui::PopID();
        }
        scrollToSelected_ = false;
    }
    // ImGui requires EndChild even when BeginChild returned false, so it stands outside the block.
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // Worked out after the list, so a click in this frame counts. A selected folder leaves Import
    // disabled; it is opened by double click or Enter.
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
        // The selection stops at both ends and does not wrap. From -1 in an empty list neither
        // arrow moves it.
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

    // A file typed into the path field has answered already.
    if (!choice && open_ && activated >= 0) {
        choice = activate(activated);
    } else if (!choice && open_ && goParent) {
        // goParent is set only where the folder has a parent, so this does not run at the root.
        enter(folder_.parent_path());
    }
    // An answer, Escape or a file chosen above has cleared open_; the popup has to be closed here,
    // before EndPopup, while it is still the current one.
    if (!open_) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return choice;
}

}  // namespace vellantro::ui
