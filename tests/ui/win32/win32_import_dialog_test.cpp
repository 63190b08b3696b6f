// The system's open-file dialog for pad imports, answered from a second thread the way
// a person would: a file name typed into the name box and Open, or Cancel.
#include "ui/win32/win32_import_dialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "core/locale_catalog.h"
#include "platform/utf8.h"
#include "support/temp_dir.h"

namespace vellantro::ui {
namespace {

constexpr int kFileNameCombo = 0x47C;  // the name box of the Explorer-style dialog
constexpr int kFileNameEdit = 0x480;   // the same box in the older layout
constexpr int kFindAttempts = 1000;
constexpr DWORD kFindIntervalMs = 10;

// Waits (bounded) for this process's dialog titled `title` and answers it: `typed`
// goes into the name box and Open is pressed, or Cancel when `typed` is empty.
class DialogAnswerer {
  public:
    DialogAnswerer(std::wstring title, std::wstring typed)
        : thread_([this, title = std::move(title), typed = std::move(typed)] {
              for (int i = 0; i < kFindAttempts; ++i) {
                  if (HWND dialog = FindWindowW(L"#32770", title.c_str())) {
                      found_ = true;
                      if (!typed.empty() &&
                          !SetDlgItemTextW(dialog, kFileNameCombo, typed.c_str())) {
                          SetDlgItemTextW(dialog, kFileNameEdit, typed.c_str());
                      }
                      PostMessageW(dialog, WM_COMMAND, typed.empty() ? IDCANCEL : IDOK, 0);
                      return;
                  }
                  Sleep(kFindIntervalMs);
              }
          }) {}
    ~DialogAnswerer() { finish(); }

    // Waits for the answering thread; whether it found the dialog.
    bool found() {
        finish();
        return found_;
    }

  private:
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::atomic<bool> found_{false};  // before the thread that sets it
    std::thread thread_;
};

class Win32ImportDialogTest : public ::testing::Test {
  protected:
    std::wstring title() const {
        const std::u16string text =
            platform::utf8ToUtf16(catalog.text(core::MessageKey::ui_import));
        return std::wstring(text.begin(), text.end());
    }

    vellantro::testing::TempDir dir;
    core::LocaleCatalog catalog = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en");
    Win32ImportDialog dialog;
};

TEST_F(Win32ImportDialogTest, AChosenFileIsAnsweredOnceForThePad) {
    const auto file = dir.path() / "horn.wav";
    std::ofstream(file) << "x";
    std::optional<ImportChoice> choice;
    bool found = false;
    {
        DialogAnswerer answerer(title(), file.wstring());
        dialog.open(2, catalog);
        choice = dialog.poll(catalog);
        found = answerer.found();
    }
    if (!found) {
        GTEST_SKIP() << "no dialog could be shown here";
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->pad, 2);
    EXPECT_TRUE(std::filesystem::equivalent(choice->path, file));
    EXPECT_FALSE(dialog.poll(catalog).has_value());
}

TEST_F(Win32ImportDialogTest, CancelAnswersNothing) {
    bool found = false;
    {
        DialogAnswerer answerer(title(), L"");
        dialog.open(0, catalog);
        found = answerer.found();
    }
    if (!found) {
        GTEST_SKIP() << "no dialog could be shown here";
    }
    EXPECT_FALSE(dialog.isOpen());
    EXPECT_FALSE(dialog.poll(catalog).has_value());
}

}  // namespace
}  // namespace vellantro::ui
