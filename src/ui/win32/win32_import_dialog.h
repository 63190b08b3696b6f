// The import dialog on Windows: the system's modal open-file dialog (GetOpenFileNameW),
// which blocks the main thread while it is open; audio and network go on on their own
// threads. Main thread.
#pragma once

#include <optional>

#include "ui/import_dialog.h"

namespace vellantro::ui {

class Win32ImportDialog final : public ImportDialog {
  public:
    // Shows the dialog and keeps the answer for the next poll.
    void open(int pad, const core::LocaleCatalog& catalog) override;
    std::optional<ImportChoice> poll(const core::LocaleCatalog& catalog) override;
    bool isOpen() const override { return answer_.has_value(); }

  private:
    std::optional<ImportChoice> answer_;
};

}  // namespace vellantro::ui
