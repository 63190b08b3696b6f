// Linux form of the held path: symbolic links resolved to the final file, then an openat
// walk of that path from "/" with O_NOFOLLOW, every folder kept open as a descriptor;
// non-regular files and network file systems are refused. Main thread.
#include "playback/held_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vellantro::playback {
namespace {

// f_type values of file systems whose files live on another machine.
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kCephMagic = 0x00C36400;
constexpr long kAfsFsMagic = 0x6B414653;
constexpr long kV9fsMagic = 0x01021997;
constexpr long kCodaMagic = 0x73757245;
constexpr long kNcpMagic = 0x564C;

bool onNetworkFileSystem(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return true;  // unknown: refuse like an unknown drive type
    const long type = static_cast<long>(fs.f_type);
    return type == NFS_SUPER_MAGIC || type == SMB_SUPER_MAGIC || type == kCifsMagic ||
           type == kSmb2Magic || type == kCephMagic || type == AFS_SUPER_MAGIC ||
           type == kAfsFsMagic || type == kV9fsMagic || type == kCodaMagic || type == kNcpMagic;
}

ImportCode openFailure(int error) {
    // ELOOP: the element is a symbolic link; ENOTDIR: a file where a folder belongs.
    return error == ELOOP || error == ENOTDIR ? ImportCode::Path : ImportCode::Busy;
}

// Opens `name` in the folder `parent` as an unbuffered stream: a regular file on a local
// file system only.
ImportCode openFileIn(int parent, const std::filesystem::path& name, std::FILE*& stream,
                      std::uint64_t& size) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below anyway.
    const int fd =
        ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return openFailure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || onNetworkFileSystem(fd)) {
        ::close(fd);
        return ImportCode::Path;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return ImportCode::Busy;
    }
    stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return ImportCode::Busy;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return ImportCode::Ok;
}

}  // namespace

struct HeldFile::Impl {
    std::vector<int> folders;  // descriptors, outermost first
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
        ::close(*it);
    impl_->folders.clear();
}

ImportCode HeldFile::walk(const std::filesystem::path& given) {
    if (const ImportCode rule = checkPathElements(given); rule != ImportCode::Ok)
        return rule;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error || !absolute.is_absolute() || !absolute.root_name().empty()) {
        return ImportCode::Path;
    }
    // Links (a linked ~/Music, /home on /var/home) are resolved to the final file first;
    // the walk below then refuses any link it meets, so a link swapped in between the
    // two cannot redirect the import.
    const std::filesystem::path resolved = std::filesystem::canonical(absolute, error);
    if (error) {
        const int code = error.value();
        return code == ELOOP || code == ENOTDIR || code == ENAMETOOLONG ? ImportCode::Path
                                                                        : ImportCode::Busy;
    }
    if (checkPathElements(resolved) != ImportCode::Ok)
        return ImportCode::Path;

    const std::filesystem::path relative = resolved.relative_path();
    const std::vector<std::filesystem::path> elements(relative.begin(), relative.end());
    if (elements.empty())
        return ImportCode::Path;
    std::vector<int>& folders = impl_->folders;
    folders.reserve(kMaxHeldFolders);
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return ImportCode::Busy;
    int parent = root;
    ImportCode result = ImportCode::Ok;
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        if (folders.size() == kMaxHeldFolders) {
            result = ImportCode::Path;
            break;
        }
        const int fd =
            ::openat(parent, elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            result = openFailure(errno);
            break;
        }
        folders.push_back(fd);
        parent = fd;
        if (onNetworkFileSystem(fd)) {
            result = ImportCode::Path;
            break;
        }
    }
    if (result == ImportCode::Ok && folders.size() == kMaxHeldFolders)
        result = ImportCode::Path;
    std::FILE* stream = nullptr;
    std::uint64_t size = 0;
    if (result == ImportCode::Ok)
        result = openFileIn(parent, elements.back(), stream, size);
    ::close(root);  // before the buffer allocation, which may throw
    if (result == ImportCode::Ok)
        result = adoptStream(stream, size);
    return result;
}

}  // namespace vellantro::playback
