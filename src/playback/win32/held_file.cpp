// Windows form of the held path: the full path on a local drive (removable, fixed or
// CD-ROM), every folder opened with CreateFileW without delete sharing and kept, no
// reparse point anywhere, the file wrapped in a buffered CRT stream. Main thread.
#include "playback/held_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

namespace vellantro::playback {

namespace {

std::filesystem::path fullPathOf(const std::filesystem::path& given) {
    const std::wstring& native = given.native();
    const DWORD needed = GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(native.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed)
        return {};
    full.resize(got);
    return std::filesystem::path(full);
}

// The opened file's handle as an unbuffered CRT stream; the handle is closed on failure.
std::FILE* streamOf(HANDLE handle) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

}  // namespace

struct HeldFile::Impl {
    std::vector<HANDLE> folders;  // outermost first
};

HeldFile::HeldFile() : impl_(new Impl) {}
HeldFile::~HeldFile() {
    close();
}

std::size_t HeldFile::heldFolders() const {
    return impl_->folders.size();
}

void HeldFile::releaseFolders() {
    for (auto it = impl_->folders.rbegin(); it != impl_->folders.rend(); ++it)
        CloseHandle(*it);
    impl_->folders.clear();
}

ImportCode HeldFile::walk(const std::filesystem::path& given) {
    if (const ImportCode rule = checkPathElements(given); rule != ImportCode::Ok)
        return rule;
    const std::filesystem::path absolute = fullPathOf(given);
    const std::wstring rootName = absolute.root_name().native();
    if (rootName.size() != 2 || rootName[1] != L':' || !absolute.has_root_directory())
        return ImportCode::Path;  // no drive letter: UNC and device paths
    const std::filesystem::path root = absolute.root_path();
    const UINT driveType = GetDriveTypeW(root.c_str());
    if (driveType != DRIVE_REMOVABLE && driveType != DRIVE_FIXED && driveType != DRIVE_CDROM)
        return ImportCode::Path;

    const std::filesystem::path relative = absolute.relative_path();
    const std::vector<std::filesystem::path> elements(relative.begin(), relative.end());
    if (elements.empty())
        return ImportCode::Path;
    std::vector<HANDLE>& folders = impl_->folders;
    folders.reserve(kMaxHeldFolders);
    std::filesystem::path prefix = root;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (folders.size() == kMaxHeldFolders)
            return ImportCode::Path;
        prefix /= elements[i];
        const bool isFile = i + 1 == elements.size();
        const HANDLE handle = CreateFileW(
            prefix.c_str(), isFile ? GENERIC_READ : FILE_READ_ATTRIBUTES,
            isFile ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return ImportCode::Busy;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info)) {
            CloseHandle(handle);
            return ImportCode::Path;
        }
        const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (reparse || folder == isFile) {
            CloseHandle(handle);
            return ImportCode::Path;
        }
        if (!isFile) {
            folders.push_back(handle);
            continue;
        }
        std::FILE* stream = streamOf(handle);
        if (stream == nullptr)
            return ImportCode::Busy;
        return adoptStream(
            stream, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    }
    return ImportCode::Path;
}

}  // namespace vellantro::playback
