// Linux instance marking. Three files in a private per-user folder:
//   instance.lock  exclusive flock held by the running host (the kernel drops it when the
//                  holder dies, so a crashed host counts as stopped);
//   event.lock     shared flock held by every host, so the last one can tell it is last;
//   shutdown.flag  the shutdown request; it is cleared only by a host that finds no
//                  other host alive, so it stays set while any host that saw it runs;
//   raise.flag     a second start's request to the owner to bring its window forward.
// The lock files are never deleted: deleting a locked file would split the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/instance_guard.h"

namespace vellantro {

namespace {

constexpr int kWaitPollMs = 10;

// $XDG_RUNTIME_DIR/vellantro, or /tmp/vellantro-<uid>; empty when no safe folder exists.
std::string runtimeFolder() {
    std::string folder;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        folder = std::string(xdg) + "/vellantro";
    } else {
        folder = "/tmp/vellantro-" + std::to_string(::getuid());
    }
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // A folder someone else made (or a link to one) could be used to fake a host.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return folder;
}

int openLockFile(const std::string& folder, const char* name) {
    if (folder.empty()) {
        return -1;
    }
    std::string path = folder + "/" + name;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

struct InstanceGuard::Impl {
    std::string folder;
    int eventFd = -1;     // shared lock on event.lock while this host lives
    int instanceFd = -1;  // exclusive lock on instance.lock when this host owns it
};

InstanceGuard::InstanceGuard() : impl_(std::make_unique<Impl>()) {
    impl_->folder = runtimeFolder();
    // The event first: a requester that sees the instance lock held must find the
    // flag machinery already in place.
    impl_->eventFd = openLockFile(impl_->folder, "event.lock");
    if (impl_->eventFd >= 0) {
        if (::flock(impl_->eventFd, LOCK_EX | LOCK_NB) == 0) {
            // No other host alive: a flag left behind is stale.
            ::unlink((impl_->folder + "/shutdown.flag").c_str());
        }
        if (::flock(impl_->eventFd, LOCK_SH) != 0) {
            ::close(impl_->eventFd);
            impl_->eventFd = -1;
        }
    }
    impl_->instanceFd = openLockFile(impl_->folder, "instance.lock");
    if (impl_->instanceFd >= 0 && ::flock(impl_->instanceFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(impl_->instanceFd);
        impl_->instanceFd = -1;
    }
    if (impl_->instanceFd >= 0) {
        // A request left for a host that has since gone is not for this one.
        ::unlink((impl_->folder + "/raise.flag").c_str());
    }
}

InstanceGuard::~InstanceGuard() {
    if (impl_->instanceFd >= 0) {
        ::flock(impl_->instanceFd, LOCK_UN);
        ::close(impl_->instanceFd);
    }
    if (impl_->eventFd >= 0) {
        // The last host out clears the request, as the last handle ends an event.
        if (::flock(impl_->eventFd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink((impl_->folder + "/shutdown.flag").c_str());
        }
        ::flock(impl_->eventFd, LOCK_UN);
        ::close(impl_->eventFd);
    }
}

bool InstanceGuard::shutdownRequested() {
    if (impl_->eventFd < 0) {
        return false;
    }
    struct stat st {};
    return ::stat((impl_->folder + "/shutdown.flag").c_str(), &st) == 0;
}

bool InstanceGuard::ownsInstance() const {
    return impl_->instanceFd >= 0;
}

bool InstanceGuard::raiseRequested() {
    // Removing the flag is what takes the request, so two owners could never both act.
    return impl_->instanceFd >= 0 && ::unlink((impl_->folder + "/raise.flag").c_str()) == 0;
}

void requestRaise() {
    const std::string folder = runtimeFolder();
    if (folder.empty()) {
        return;
    }
    const int flag =
        ::open((folder + "/raise.flag").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (flag >= 0) {
        ::close(flag);
    }
}

ShutdownResult requestShutdown(std::uint32_t timeoutMs) {
    const std::string folder = runtimeFolder();
    if (folder.empty()) {
        return ShutdownResult::NotRunning;
    }
    const std::string lockPath = folder + "/instance.lock";
    // Opening without O_CREAT: no lock file means no host ever ran here.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return ShutdownResult::NotRunning;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return ShutdownResult::NotRunning;
    }
    int flag = ::open((folder + "/shutdown.flag").c_str(),
                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (flag >= 0) {
        ::close(flag);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            return ShutdownResult::Stopped;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
    }
    ::close(fd);
    return ShutdownResult::StillRunning;
}

}  // namespace vellantro
