// Folder listing for the studio's own file chooser. Main thread.
#include "ui/folder_listing.h"

#include <algorithm>
#include <system_error>

#include "platform/utf8.h"

namespace vellantro::ui {
namespace {

// Plain ASCII only, so the locale plays no part; other bytes pass through unchanged.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name as UTF-8; bytes that are not valid text show as '?', so such a file can
// still be seen and chosen.
std::string displayName(const std::filesystem::path& name) {
    try {
        return platform::pathToUtf8(name);
    } catch (const std::exception&) {
    }
    try {
        std::string shown = name.string();
        std::replace_if(
            shown.begin(), shown.end(),
            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, '?');
        return shown;
    } catch (const std::exception&) {
        return std::string(1, '?');
    }
}

}  // namespace

bool isOfferedSoundFile(const std::filesystem::path& path) {
    std::string extension;
    try {
        extension = path.extension().string();
    } catch (const std::exception&) {
        return false;
    }
    // "Song.MP3" gives ".mp3" and is offered. A file named just ".wav" has no extension by
    // std::filesystem's rules and is not.
    std::transform(extension.begin(), extension.end(), extension.begin(), lowerAscii);
    return extension == ".wav" || extension == ".mp3" || extension == ".ogg";
}

FolderListing listFolder(const std::filesystem::path& folder, bool showHidden) {
    FolderListing listing;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) {
        return listing;
    }
    std::filesystem::directory_iterator it(absolute, error);
    if (error) {
        return listing;
    }
    std::vector<FolderEntry> folders;
    std::vector<FolderEntry> files;
    // A failed increment sets `error` and turns the iterator into the end one, so the loop stops
    // and the check after it returns an unreadable, empty listing instead of a partial one.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return listing;
        }
        const std::filesystem::path& path = it->path();
        FolderEntry entry{path, displayName(path.filename()), false};
        if (entry.name.empty() || (!showHidden && entry.name.front() == '.')) {
            continue;
        }
        // A separate error code, so an entry whose type cannot be read is left out without failing
        // the whole folder. Both tests follow links: a link to a folder is listed as a folder.
        std::error_code statusError;
        if (it->is_directory(statusError)) {
            entry.isFolder = true;
            folders.push_back(std::move(entry));
        } else if (it->is_regular_file(statusError) && isOfferedSoundFile(path)) {
            files.push_back(std::move(entry));
        }
    }
    if (error) {
        return listing;
    }
    // Compares bytes, so capitals sort before small letters: "Zoo" comes before "alpha".
    const auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Set only here, past the early returns, so true means the whole folder was walked.
    listing.readable = true;
    listing.entries = std::move(folders);
    listing.entries.insert(listing.entries.end(), std::make_move_iterator(files.begin()),
                           std::make_move_iterator(files.end()));
    return listing;
}

}  // namespace vellantro::ui
