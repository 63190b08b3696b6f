// fork/exec children with pipes for stdout and stderr.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vellantro::testing {

namespace {

// unshare makes the namespace and execs sh, which brings loopback up and execs the
// program, so the child keeps one pid throughout.
std::vector<std::string> isolatedCommand(const std::filesystem::path& exe,
                                         const std::vector<std::string>& args) {
    // Without root, mapping the user to root in a new user namespace is what gives the right to
    // create the network namespace. The shell receives exe as $0 and the arguments as $@, both
    // quoted, so spaces in them survive.
    std::vector<std::string> cmd{"/usr/bin/unshare", "--net"};
    if (::geteuid() != 0) {
        cmd.push_back("--map-root-user");
    }
    cmd.insert(cmd.end(),
               {"--", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", exe.string()});
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

// Starts the child with the given descriptors as its stdout and stderr and returns its pid. The
// descriptors stay open in the parent, and the caller closes them. With an isolated network argv0
// is not used.
pid_t spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
            const ProcessOptions& options, const std::optional<std::string>& argv0, int outFd,
            int errFd) {
    std::vector<std::string> argvStore;
    std::filesystem::path program = exe;
    if (options.isolatedNetwork) {
        argvStore = isolatedCommand(exe, args);
        program = argvStore[0];
    } else {
        argvStore.push_back(argv0 ? *argv0 : exe.string());
        argvStore.insert(argvStore.end(), args.begin(), args.end());
    }
    // These pointers refer into argvStore, which must not change from here until the exec.
    std::vector<char*> argvPtrs;
    for (auto& a : argvStore) {
        argvPtrs.push_back(a.data());
    }
    argvPtrs.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leaves only through exec or _exit, so it never runs the test's exit handlers or
    // flushes its copied buffers. dup2 clears close-on-exec on the copies, so they survive the
    // exec.
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        for (const auto& [k, v] : options.setEnv) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(program.c_str(), argvPtrs.data());
        ::_exit(127);
    }
    return pid;
}

// Reads until end of file or an error. The descriptor must be non-blocking, or this would wait for
// a quiet child instead of returning when the pipe is empty.
void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return;
        }
        into.append(buf, static_cast<std::size_t>(n));
    }
}

// Death by a signal is reported as shells do: SIGKILL, number 9, gives 137.
std::optional<int> decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return std::nullopt;
}

}  // namespace

// Tries the real setup with a trivial program, so a missing tool, a refused namespace and a
// timeout all count as not available.
bool networkIsolationAvailable() {
    ProcessOptions options;
    options.isolatedNetwork = true;
    options.timeout = std::chrono::milliseconds(5000);
    return runProcess("/bin/true", {}, options).exitCode == 0;
}

ProcessResult runProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const ProcessOptions& options, const std::optional<std::string>& argv0) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The parent closes its write ends right after this; while they stayed open the reads below
    // would never see end of file.
    pid_t pid = spawn(exe, args, options, argv0, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the loop check the deadline even when the child is silent. Watching
        // both pipes together keeps a child from stalling on one while the other is being read.
        if (::poll(fds, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with no data left may report only POLLHUP; the read then returns 0 and
            // the pipe is retired.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors, and the clean-up at the end uses the same
                    // mark.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    int status = 0;
    pid_t done = 0;
    // Output and exit share one deadline. If reading used it up, done stays 0 and the child is
    // killed below; the output gathered so far is still returned.
    while (std::chrono::steady_clock::now() < deadline &&
           (done = ::waitpid(pid, &status, WNOHANG)) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.exitCode = -1;
    } else {
        result.exitCode = decodeStatus(status).value_or(-1);
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    return result;
}

BackgroundProcess::BackgroundProcess(const std::filesystem::path& exe,
                                     const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Only stdout is kept. It is read only in stdoutSoFar, so a child that fills the pipe waits
    // until that is called.
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(exe, args, options, std::nullopt, outPipe[1], devnull);
    ::close(outPipe[1]);
    ::close(devnull);
    outFd_ = outPipe[0];
    ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
}

BackgroundProcess::~BackgroundProcess() {
    if (running()) {
        kill();
    }
    if (outFd_ >= 0) {
        ::close(outFd_);
    }
}

// The exit code is cached because a child can be reaped only once. The status is checked before
// the deadline, so a zero timeout still makes one check, which running() relies on.
std::optional<int> BackgroundProcess::waitFor(std::chrono::milliseconds timeout) {
    if (exitCode_) {
        return exitCode_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (r == pid_) {
            exitCode_ = decodeStatus(status).value_or(-1);
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Once the exit code is known the pid may belong to another process, so no signal is sent.
// Otherwise waitFor reaps the killed child.
void BackgroundProcess::kill() {
    if (!exitCode_) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        waitFor(std::chrono::milliseconds(10000));
    }
}

bool BackgroundProcess::running() {
    return !waitFor(std::chrono::milliseconds(0)).has_value();
}

std::string BackgroundProcess::stdoutSoFar() {
    drain(outFd_, out_);
    return out_;
}

}  // namespace vellantro::testing
