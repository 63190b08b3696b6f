// The dialog that asks for one sound file to import into a pad, behind one interface so
// the mixer page does not know the platform: Windows shows the system's modal open-file
// dialog, Linux a chooser the studio draws itself. Main thread, inside an ImGui frame.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace vellantro::core {
class LocaleCatalog;
}

namespace vellantro::ui {

// The file the user chose for a pad: an absolute path.
struct ImportChoice {
    int pad = 0;
    std::filesystem::path path;
};

class ImportDialog {
  public:
    virtual ~ImportDialog() = default;

    // Starts asking for a sound file for `pad`. Where the dialog is the system's, this
    // blocks until the user answers; an open request replaces an unanswered one.
    virtual void open(int pad, const core::LocaleCatalog& catalog) = 0;
    // Once per frame: draws the dialog where the studio draws it and returns the choice
    // once, in the frame the user made it. Cancelling returns nothing, ever.
    virtual std::optional<ImportChoice> poll(const core::LocaleCatalog& catalog) = 0;
    // Whether a request is waiting for the user.
    virtual bool isOpen() const = 0;
};

// The platform's dialog.
std::unique_ptr<ImportDialog> makeImportDialog();

}  // namespace vellantro::ui
