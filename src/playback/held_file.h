// A sound file opened along its path under the import's path rules, with every folder
// on the path held open as long as the file: on Windows without delete sharing, so
// none can be renamed, replaced or deleted while the sound lives; on Linux through an
// openat walk of the path with its links resolved, refusing network file systems.
// What is held and checked is always the final file and the folders above it.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "playback/sound_info.h"

namespace vellantro::playback {

constexpr std::size_t kMaxHeldFolders = 64;
constexpr std::size_t kStreamBufferBytes = 65536;

class HeldFile {
  public:
    HeldFile();
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Opens `path` for reading: Ok, Path (a rule is broken or the path cannot be
    // resolved), Busy (a folder or the file cannot be opened), NotLocal (Windows: a
    // cloud file not downloaded yet) or Budget (memory ran out). A held file is closed
    // first. Never throws.
    ImportCode open(const std::filesystem::path& path);

    // Closes the file and every held folder.
    void close();

    // The file as a binary stream with a 64 KiB fully buffered stream buffer, or null.
    std::FILE* stream() const { return stream_; }
    std::uint64_t size() const { return size_; }
    std::size_t heldFolders() const;

  private:
    struct Impl;  // the platform's held folders

    // Platform: walks `path` under the platform's rules, holding every folder, and hands
    // the opened file to adoptStream.
    ImportCode walk(const std::filesystem::path& path);
    // Platform: closes the held folders, innermost first.
    void releaseFolders();
    // Takes `stream` (closed again by close()) and gives it its stream buffer.
    ImportCode adoptStream(std::FILE* stream, std::uint64_t size);

    std::unique_ptr<Impl> impl_;
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t size_ = 0;
};

// The platform-free path rules on the path as given: Ok or Path. Refuses an empty path,
// a zero character, and any element after the root that is ".", "..", empty, ends in
// "." or a space, or contains ':', '*', '?' or '"'.
ImportCode checkPathElements(const std::filesystem::path& path);

}  // namespace vellantro::playback
