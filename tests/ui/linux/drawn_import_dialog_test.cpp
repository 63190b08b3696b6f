// The Linux import chooser: what it lists, and choosing or cancelling with the keyboard
// in a headless GUI context over real folders.
#include "ui/linux/drawn_import_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/locale_catalog.h"
#include "imgui_internal.h"
#include "platform/linux/user_folders.h"
#include "support/temp_dir.h"
#include "ui/headless_gui.h"

namespace vellantro::ui {
namespace {

// The single byte is no valid audio, so a listed file was picked by its name and not by its
// content.
void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

// Folders get a trailing slash, so one comparison checks names, order and kind together.
std::vector<std::string> namesOf(const FolderListing& listing) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : listing.entries) {
        names.push_back(entry.name + (entry.isFolder ? "/" : ""));
    }
    return names;
}

// Drives a real dialog over a small folder tree in a headless GUI. The members are built in the
// order they are declared, so dir has to stay ahead of dialog, which takes its path. SetUp() fills
// the tree after the dialog was constructed, so the tests rely on open() reading the folder.
class DrawnImportDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root() / "beta");
        std::filesystem::create_directories(root() / "Alpha" / "inner");
        std::filesystem::create_directories(root() / ".cache");
        // Three names should be listed, one of them with an upper-case extension; the .flac, .txt
        // and hidden ones should not.
        for (const char* name : {"z.WAV", "y.mp3", "x.ogg", "w.flac", "v.txt", ".hidden.wav"}) {
            touch(root() / name);
        }
        touch(root() / "Alpha" / "clip.wav");
    }
    const std::filesystem::path& root() const { return dir.path(); }

    // ImGuiKey_COUNT is one past the last real key and stands for no key here.
    bool frame(ImGuiKey key = ImGuiKey_COUNT) {
        const auto body = [&] {
            // Each answer is appended, not overwritten, so a dialog that answered twice would show
            // up in the count.
            if (auto answer = dialog.poll(catalog)) {
                choices.push_back(*answer);
            }
            // Dear ImGui takes the ID from the "###" part on, so the popup is found whatever
            // translated title stands before it.
            popupOpen = ImGui::IsPopupOpen("###import-dialog");
        };
        return key == ImGuiKey_COUNT ? gui.frame(body) : gui.frameWithKey(key, body);
    }
    // A key press between two quiet frames, as a person types.
    void press(ImGuiKey key) {
        // The quiet frame that follows releases the key; without it a second Enter would count as
        // the same key still held.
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
    // A missing folder and a plain file are both unreadable, which is different from a readable
    // folder with no entries.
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
    // Going back up must leave the keyboard on the list, or this Enter would not open "Alpha"
    // again.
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
    // Still the two folders and three sound files of the root: a failed enter() replaces neither
    // the folder nor the entries.
    EXPECT_EQ(dialog.listing().entries.size(), 5u);
    EXPECT_TRUE(frame());
    dialog.enter(root() / "beta");
    EXPECT_FALSE(dialog.showsFolderError());
    // "beta" is readable but empty, so it clears the error and shows no entries.
    EXPECT_TRUE(dialog.listing().entries.empty());
}

// The centre of row `row` of the entries list, from the child window's layout.
ImVec2 rowCentre(int row) {
    // The child window's full name also holds its parent's name, hence the substring search.
    // Windows no longer drawn stay in this list, so Active picks the one from the last frame.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).find("##entries") != std::string::npos && window->Active) {
            const float line = ImGui::GetTextLineHeightWithSpacing();
            // With a line of 17 pixels and text 13 high, row 3 is centred 3 * 17 + 6.5 = 57.5
            // pixels below the start.
            return ImVec2(window->DC.CursorStartPos.x + 40.0f,
                          window->DC.CursorStartPos.y + line * static_cast<float>(row) +
                              ImGui::GetTextLineHeight() / 2.0f);
        }
    }
    ADD_FAILURE() << "no entries list on screen";
    return {};
}

TEST_F(DrawnImportDialogTest, ClickSelectsAndDoubleClickOpens) {
    dialog.open(2, catalog);
    frame();
    frame();
    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui measures double clicks in frame time, not real time. One click takes two frames
    // of 1/60 s, about 33 ms, so two clicks on one row fall well within its default 0.3 s. Clicks
    // on different rows are too far apart to pair up.
    const auto click = [&](int row) {
        io.MousePos = rowCentre(row);
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    };
    click(3);  // "y.mp3": selected, nothing chosen
    EXPECT_EQ(dialog.selected(), 3);
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(dialog.folder(), root());
    click(0);  // "Alpha", twice in quick succession: opened
    click(0);
    EXPECT_EQ(dialog.folder(), root() / "Alpha");
    EXPECT_TRUE(choices.empty());
    click(1);  // "clip.wav" under "inner/"
    click(1);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].path, root() / "Alpha" / "clip.wav");
    EXPECT_EQ(choices[0].pad, 2);
}

// openTyped() returns a choice only for an offered sound file. A folder is entered instead, and
// anything else gives no choice and leaves the dialog open.
TEST_F(DrawnImportDialogTest, ThePathFieldOpensFoldersAndChoosesFiles) {
    dialog.open(1, catalog);
    frame();
    EXPECT_FALSE(dialog.openTyped(root() / "Alpha"));
    EXPECT_EQ(dialog.folder(), root() / "Alpha");
    // Relative text is resolved against the folder on show, here "Alpha", not the working
    // directory of the process.
    EXPECT_FALSE(dialog.openTyped("../nothing-here"));
    EXPECT_TRUE(dialog.showsFolderError());
    EXPECT_EQ(dialog.folder(), root() / "Alpha");
    EXPECT_FALSE(dialog.openTyped(root() / "v.txt"));  // not a sound file
    const std::optional<ImportChoice> typed = dialog.openTyped("../y.mp3");
    ASSERT_TRUE(typed);
    // Paths compare by their text, so this also proves that the ".." was resolved out of the
    // answer.
    EXPECT_EQ(typed->path, root() / "y.mp3");
    EXPECT_EQ(typed->pad, 1);
    EXPECT_FALSE(dialog.isOpen());
}

TEST_F(DrawnImportDialogTest, HiddenEntriesOnlyOnRequest) {
    dialog.open(0, catalog);
    frame();
    EXPECT_EQ(dialog.listing().entries.size(), 5u);
    dialog.setShowHidden(true);
    // The listing changes at once, without opening again: five entries become seven, and each
    // hidden one sorts ahead within its own group.
    EXPECT_EQ(namesOf(dialog.listing()),
              (std::vector<std::string>{".cache/", "Alpha/", "beta/", ".hidden.wav", "x.ogg",
                                        "y.mp3", "z.WAV"}));
    EXPECT_TRUE(frame());
}

TEST(UserFolders, UserDirsLinesAreReadAsTheFileWritesThem) {
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Masa\xC3\xBCst\xC3\xBC\"\n"
        "XDG_MUSIC_DIR=\"/srv/music\"\n"
        "XDG_DOWNLOAD_DIR=\"relative\"\n";
    EXPECT_EQ(platform::parseUserDirsLine(text, "DESKTOP", "/home/u"),
              std::filesystem::path("/home/u/Masa\xC3\xBCst\xC3\xBC"));
    EXPECT_EQ(platform::parseUserDirsLine(text, "MUSIC", "/home/u"), "/srv/music");
    // A value that is neither absolute nor under $HOME is refused, and gives the same empty path
    // as a key that is absent.
    EXPECT_TRUE(platform::parseUserDirsLine(text, "DOWNLOAD", "/home/u").empty());
    EXPECT_TRUE(platform::parseUserDirsLine(text, "VIDEOS", "/home/u").empty());
}

TEST(DrawnImportDialogHome, StartsInMusicThenWhereTheLastImportCameFrom) {
    vellantro::testing::TempDir home;
    vellantro::testing::ScopedEnv env("HOME", home.path().string());
    // Points at a folder that is never created, so the real user's folder settings cannot decide
    // where the dialog starts.
    vellantro::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    const core::LocaleCatalog catalog = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en");
    {
        // This dialog lives in its own scope, so the one below starts with no earlier import to
        // return to.
        DrawnImportDialog dialog;
        dialog.open(0, catalog);
        EXPECT_EQ(dialog.folder(), home.path());  // no Music folder
    }
    std::filesystem::create_directories(home.path() / "Music");
    std::filesystem::create_directories(home.path() / "Sounds");
    touch(home.path() / "Sounds" / "a.wav");
    DrawnImportDialog dialog;
    dialog.open(0, catalog);
    EXPECT_EQ(dialog.folder(), home.path() / "Music");
    ASSERT_TRUE(dialog.openTyped(home.path() / "Sounds" / "a.wav"));
    // The same object is opened again: the folder of the last chosen file now wins over Music.
    dialog.open(1, catalog);
    EXPECT_EQ(dialog.folder(), home.path() / "Sounds");
}

}  // namespace
}  // namespace vellantro::ui
