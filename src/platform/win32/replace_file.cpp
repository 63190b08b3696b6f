// Durable replace on Windows: flush the file's data, then MoveFileExW with
// replace-existing and write-through. Any thread; blocking file I/O.
#include <windows.h>

#include "platform/atomic_file.h"

namespace vellantro::platform {

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    HANDLE file = CreateFileW(from.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    if (!flushed) {
        return false;
    }
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace vellantro::platform
