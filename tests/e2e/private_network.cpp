// Network namespace for one test process: unshare, loopback up.
#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vellantro::e2e {

namespace {

// Gives the process its own network namespace and brings up loopback, which starts out down there.
// Root unshares the network directly; any other user first needs a user namespace that maps them
// to root. Each step returns its error text at once, because errno holds only until a later call
// changes it.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The kernel takes an id map in a single write, so a short write counts as failure and is not
// continued.
bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Without root, a user namespace maps this user to root inside, which may then own a
// network namespace; files it creates stay this user's outside.
std::string enterUserNamespace() {
    // Read before unshare, since the ids are unmapped afterwards.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return errnoText("unshare(user, net)");
    }
    // An unprivileged process must deny setgroups before the kernel accepts its gid_map.
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return errnoText("user namespace mapping");
    }
    return {};
}

}  // namespace

std::string enterPrivateNetwork() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) {
            return errnoText("unshare(net)");
        }
    } else if (std::string error = enterUserNamespace(); !error.empty()) {
        return error;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errnoText("socket");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // Adds IFF_UP to the flags just read, keeping the others.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // Built before close, which could overwrite errno.
    const std::string error = up ? std::string() : errnoText("loopback up");
    ::close(fd);
    return error;
}

}  // namespace vellantro::e2e
