// The Linux import chooser: what it lists, and choosing or cancelling with the keyboard
// in a headless GUI context over real folders.
#include "ui/linux/drawn_import_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/locale_catalog.h"
#include "support/temp_dir.h"
#include "ui/headless_gui.h"

namespace vellantro::ui {
namespace {

void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

std::vector<std::string> namesOf(const FolderListing& listing) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : listing.entries) {
        names.push_back(entry.name + (entry.isFolder ? "/" : ""));
    }
    return names;
}

class DrawnImportDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root() / "beta");
        std::filesystem::create_directories(root() / "Alpha" / "inner");
        std::filesystem::create_directories(root() / ".cache");
        for (const char* name : {"z.WAV", "y.mp3", "x.ogg", "w.flac", "v.txt", ".hidden.wav"}) {
            touch(root() / name);
        }
        touch(root() / "Alpha" / "clip.wav");
    }
    const std::filesystem::path& root() const { return dir.path(); }

    bool frame(ImGuiKey key = ImGuiKey_COUNT) {
        const auto body = [&] {
            if (auto answer = dialog.poll(catalog)) {
                choices.push_back(*answer);
            }
            popupOpen = ImGui::IsPopupOpen("###import-dialog");
        };
        return key == ImGuiKey_COUNT ? gui.frame(body) : gui.frameWithKey(key, body);
    }
    // A key press between two quiet frames, as a person types.
    void press(ImGuiKey key) {
        frame(key);
        frame();
    }

    vellantro::testing::TempDir dir;
    core::LocaleCatalog catalog = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en");
    testing::HeadlessGui gui;
    DrawnImportDialog dialog{root()};
    std::vector<ImportChoice> choices;
    bool popupOpen = false;  // after the last frame
};

TEST_F(DrawnImportDialogTest, ListsVisibleFoldersFirstThenOfferedSoundFilesByName) {
    const FolderListing listing = listFolder(root());
    ASSERT_TRUE(listing.readable);
    EXPECT_EQ(namesOf(listing),
              (std::vector<std::string>{"Alpha/", "beta/", "x.ogg", "y.mp3", "z.WAV"}));
    for (const FolderEntry& entry : listing.entries) {
        EXPECT_TRUE(entry.path.is_absolute()) << entry.name;
    }
    EXPECT_FALSE(listFolder(root() / "missing").readable);
    EXPECT_FALSE(listFolder(root() / "v.txt").readable);
}

TEST_F(DrawnImportDialogTest, KeyboardEntersAFolderAndChoosesAFileForThePad) {
    dialog.open(7, catalog);
    EXPECT_TRUE(dialog.isOpen());
    frame();
    frame();
    press(ImGuiKey_Enter);  // the first entry, "Alpha"
    EXPECT_EQ(dialog.folder(), root() / "Alpha");
    press(ImGuiKey_Backspace);
    EXPECT_EQ(dialog.folder(), root());
    press(ImGuiKey_Enter);
    press(ImGuiKey_DownArrow);  // "inner", then "clip.wav"
    press(ImGuiKey_Enter);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].pad, 7);
    EXPECT_EQ(choices[0].path, root() / "Alpha" / "clip.wav");
    EXPECT_FALSE(dialog.isOpen());
    frame();
    EXPECT_EQ(choices.size(), 1u);  // answered once
    EXPECT_FALSE(popupOpen);
}

TEST_F(DrawnImportDialogTest, EscapeCancelsWithoutAnAnswer) {
    dialog.open(0, catalog);
    frame();
    frame();
    EXPECT_TRUE(popupOpen);
    press(ImGuiKey_Escape);
    EXPECT_FALSE(dialog.isOpen());
    EXPECT_TRUE(choices.empty());
    EXPECT_FALSE(popupOpen);
}

TEST_F(DrawnImportDialogTest, AFolderThatCannotBeListedShowsTheErrorAndKeepsTheListing) {
    dialog.open(0, catalog);
    frame();
    dialog.enter(root() / "vanished");
    EXPECT_TRUE(dialog.showsFolderError());
    EXPECT_EQ(dialog.folder(), root());
    EXPECT_EQ(dialog.listing().entries.size(), 5u);
    EXPECT_TRUE(frame());
    dialog.enter(root() / "beta");
    EXPECT_FALSE(dialog.showsFolderError());
    EXPECT_TRUE(dialog.listing().entries.empty());
}

TEST(DrawnImportDialogHome, StartsInTheUsersHomeFolder) {
    vellantro::testing::TempDir home;
    vellantro::testing::ScopedEnv env("HOME", home.path().string());
    DrawnImportDialog dialog;
    dialog.open(0, core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en"));
    EXPECT_EQ(dialog.folder(), home.path());
}

}  // namespace
}  // namespace vellantro::ui
