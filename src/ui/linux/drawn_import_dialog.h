// The import dialog on Linux: a modal file chooser drawn with the studio's own widgets.
// It starts in the folder last used, else the Music folder, else home; it has shortcuts
// to the home, Music, Desktop and Downloads folders, a path field (Enter opens a typed
// folder or chooses a typed file), lists folders first and then .wav, .mp3 and .ogg
// files (hidden ones on request), and works with the mouse (click selects, double-click
// opens) and the keyboard (arrows, Enter, Backspace for the parent folder, Escape to
// cancel). Main thread, inside a frame.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "ui/folder_listing.h"
#include "ui/import_dialog.h"

namespace vellantro::ui {

class DrawnImportDialog final : public ImportDialog {
  public:
    // `startFolder` empty: the folder last used, else the Music folder, else home.
    explicit DrawnImportDialog(std::filesystem::path startFolder = {});

    static constexpr std::size_t kPathFieldBytes = 4096;

    void open(int pad, const core::LocaleCatalog& catalog) override;
    std::optional<ImportChoice> poll(const core::LocaleCatalog& catalog) override;
    bool isOpen() const override { return open_; }

    // The folder shown and whether it could be listed (the error line shows when not).
    const std::filesystem::path& folder() const { return folder_; }
    const FolderListing& listing() const { return listing_; }
    bool showsFolderError() const { return unreadable_; }
    // Moves into `folder`; a folder that cannot be listed keeps the previous listing
    // and shows the error line instead.
    void enter(const std::filesystem::path& folder);
    // Opens the selected folder, or answers with the selected file.
    std::optional<ImportChoice> activate(int index);
    // What Enter in the path field does with `typed`: enters a folder, answers with an
    // offered sound file, and otherwise shows the error line.
    std::optional<ImportChoice> openTyped(const std::filesystem::path& typed);
    // Hidden entries listed or not (off when the dialog is made); lists the folder again.
    void setShowHidden(bool show);
    int selected() const { return selected_; }

  private:
    void close();

    void drawShortcuts(const core::LocaleCatalog& catalog);
    void drawPathRow(const core::LocaleCatalog& catalog, bool& goParent,
                     std::optional<ImportChoice>& choice);

    std::filesystem::path startFolder_;
    std::filesystem::path lastFolder_;  // where the last import came from
    std::filesystem::path folder_;
    std::array<char, kPathFieldBytes> pathField_{};
    bool showHidden_ = false;
    FolderListing listing_;
    bool unreadable_ = false;
    bool open_ = false;
    bool popupRequested_ = false;
    int pad_ = 0;
    int selected_ = -1;
    bool scrollToSelected_ = false;
};

}  // namespace vellantro::ui
