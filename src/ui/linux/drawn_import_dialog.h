// The import dialog on Linux: a modal file chooser drawn with the studio's own widgets.
// It starts in the user's home folder, lists folders first and then .wav, .mp3 and .ogg
// files, works with the mouse (click, double-click) and the keyboard (arrows, Enter,
// Backspace for the parent folder, Escape to cancel). Main thread, inside a frame.
#pragma once

#include <filesystem>
#include <optional>

#include "ui/folder_listing.h"
#include "ui/import_dialog.h"

namespace vellantro::ui {

class DrawnImportDialog final : public ImportDialog {
  public:
    // `startFolder` empty: the user's home folder.
    explicit DrawnImportDialog(std::filesystem::path startFolder = {});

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

  private:
    void close();

    std::filesystem::path startFolder_;
    std::filesystem::path folder_;
    FolderListing listing_;
    bool unreadable_ = false;
    bool open_ = false;
    bool popupRequested_ = false;
    int pad_ = 0;
    int selected_ = -1;
    bool scrollToSelected_ = false;
};

}  // namespace vellantro::ui
