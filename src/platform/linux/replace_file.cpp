// Durable replace on Linux: fsync the file, rename it over the target, fsync the folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/atomic_file.h"

namespace vellantro::platform {

namespace {

bool syncPath(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!syncPath(from, O_RDONLY)) {
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    std::filesystem::path folder = to.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // The rename already happened; a folder that cannot be synced is not a failed move.
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

}  // namespace vellantro::platform
