// Windows form of the held path: the full path with its links and junctions resolved,
// on a local drive (removable, fixed or CD-ROM), every folder opened with CreateFileW
// without delete sharing and kept, no link met on the walk, cloud files only once on
// this computer, the file wrapped in a buffered CRT stream. Main thread.
#include "playback/held_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <string_view>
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

// Attributes of a cloud file whose data is not on this computer yet: reading it would
// start a download (or fail offline).
// (The MinGW headers lack the two recall attributes, so their values are spelled here.)
constexpr DWORD kAttributeRecallOnOpen = 0x00040000;
constexpr DWORD kAttributeRecallOnDataAccess = 0x00400000;
constexpr DWORD kNotOnThisComputer =
    FILE_ATTRIBUTE_OFFLINE | kAttributeRecallOnOpen | kAttributeRecallOnDataAccess;

// A drive-letter path (no UNC or device path) on a removable, fixed or CD-ROM drive.
bool onLocalDrive(const std::filesystem::path& absolute) {
    const std::wstring rootName = absolute.root_name().native();
    if (rootName.size() != 2 || rootName[1] != L':' || !absolute.has_root_directory())
        return false;
    const UINT driveType = GetDriveTypeW(absolute.root_path().c_str());
    return driveType == DRIVE_REMOVABLE || driveType == DRIVE_FIXED || driveType == DRIVE_CDROM;
}

// What a reparse point on the walk is: none, a link that names another path (symbolic
// link, junction, mount point), or data kept by a file system filter (cloud files,
// deduplication), which is an ordinary file or folder to its reader.
enum class ReparseKind : std::uint8_t { None = 0, Link = 1, Data = 2 };

ReparseKind reparseKindOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return ReparseKind::None;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return ReparseKind::Link;  // unknown: treat as the unsafe kind
    return IsReparseTagNameSurrogate(tag.ReparseTag) ? ReparseKind::Link : ReparseKind::Data;
}

// `full` with every link and junction resolved, as a drive-letter path when it has one
// ("\\?\C:\..." loses its prefix; a network target stays "\\?\UNC\..." and fails the
// drive rule). `full` itself when the target cannot be opened; Path when it cannot be
// named.
ImportCode finalPathOf(const std::filesystem::path& full, std::filesystem::path& out) {
    if (full.empty())
        return ImportCode::Path;
    const HANDLE handle = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Nothing to resolve: the walk of the path as it is tells why it cannot open.
        out = full;
        return ImportCode::Ok;
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD got = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got >= name.size()) {
        name.resize(got + 1);
        got = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (got == 0 || got >= name.size())
        return ImportCode::Path;
    name.resize(got);
    constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
    constexpr std::wstring_view kNetworkPrefix = L"\\\\?\\UNC\\";
    if (name.starts_with(kLocalPrefix) && !name.starts_with(kNetworkPrefix))
        name.erase(0, kLocalPrefix.size());
    out = std::filesystem::path(name);
    return ImportCode::Ok;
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
    // The drive rule holds for the path as given (nothing on a network is opened to
    // resolve it) and for the file it leads to.
    const std::filesystem::path full = fullPathOf(given);
    if (!onLocalDrive(full))
        return ImportCode::Path;
    std::filesystem::path absolute;
    if (const ImportCode resolved = finalPathOf(full, absolute); resolved != ImportCode::Ok)
        return resolved;
    if (!onLocalDrive(absolute) || checkPathElements(absolute) != ImportCode::Ok)
        return ImportCode::Path;
    const std::filesystem::path root = absolute.root_path();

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
        HANDLE handle = CreateFileW(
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
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const ReparseKind reparse = reparseKindOf(handle, info);
        // The path was resolved above: a link met now was put there since.
        if (reparse == ReparseKind::Link || folder == isFile) {
            CloseHandle(handle);
            return ImportCode::Path;
        }
        if (!isFile) {
            folders.push_back(handle);
            continue;
        }
        if ((info.dwFileAttributes & kNotOnThisComputer) != 0) {
            CloseHandle(handle);
            return ImportCode::NotLocal;
        }
        if (reparse == ReparseKind::Data) {
            // A synced or deduplicated file: its data is read through the file system's
            // own filter, so it is opened once more without the reparse flag, and that
            // handle must name the same file.
            const HANDLE data = CreateFileW(prefix.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            BY_HANDLE_FILE_INFORMATION same{};
            const bool sameFile = data != INVALID_HANDLE_VALUE &&
                                  GetFileInformationByHandle(data, &same) &&
                                  same.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
                                  same.nFileIndexHigh == info.nFileIndexHigh &&
                                  same.nFileIndexLow == info.nFileIndexLow;
            CloseHandle(handle);
            if (!sameFile) {
                if (data != INVALID_HANDLE_VALUE)
                    CloseHandle(data);
                return ImportCode::Busy;
            }
            handle = data;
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
