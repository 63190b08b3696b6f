// What the studio's own file chooser shows of one folder: its sub-folders, then the
// sound files it can import, each group sorted by name. Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellantro::ui {

struct FolderEntry {
    std::filesystem::path path;  // absolute
    std::string name;            // the last path element as shown
    bool isFolder = false;
};

struct FolderListing {
    bool readable = false;  // false: the folder could not be listed (entries empty)
    std::vector<FolderEntry> entries;
};

// True for the extensions the import dialog offers: .wav, .mp3 and .ogg in any case.
bool isOfferedSoundFile(const std::filesystem::path& path);

// Lists `folder` (made absolute): folders first, then offered sound files; hidden
// entries (names starting with '.') only with `showHidden`. Never throws.
FolderListing listFolder(const std::filesystem::path& folder, bool showHidden = false);

}  // namespace vellantro::ui
