// Linux privacy: the running user must own the path; folders 0700, files 0600.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/owner_only.h"

namespace vellantro::platform {

void restrictToOwner(const std::filesystem::path& path) {
    struct stat st {};
    // lstat describes a link itself instead of what it points to, so the link test below can see
    // it; chmod follows links and would change the target.
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::system_error(errno, std::system_category(), "lstat");
    }
    if (st.st_uid != ::geteuid()) {
        throw std::system_error(EPERM, std::system_category(), "owner");
    }
    if (S_ISLNK(st.st_mode)) {
        throw std::system_error(ELOOP, std::system_category(), "lstat");
    }
    // A folder needs the execute bit to be entered, so it gets 0700.
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::system_category(), "chmod");
    }
}

}  // namespace vellantro::platform
