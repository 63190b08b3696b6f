// Runs a real child process and collects its exit code and output, or starts one in the
// background and ends it by its own id. For tests of behaviour that belongs to a process.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellantro::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not end by itself in time
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::map<std::string, std::string> setEnv;  // added to (or replacing in) the environment
    std::optional<std::filesystem::path> workingDirectory;
    std::chrono::milliseconds timeout{30000};
    // Run in a network namespace of its own with only loopback up, so that fixed ports
    // never clash between tests and nothing reaches a real network.
    bool isolatedNetwork = false;
};

// Whether this machine lets a test create a network namespace (root, or unprivileged
// user namespaces).
bool networkIsolationAvailable();

// Runs `exe` with `args` (argv[0] is `argv0` when given, else the exe path) to its end.
ProcessResult runProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const ProcessOptions& options = {},
                         const std::optional<std::string>& argv0 = std::nullopt);

// A child running in the background; destroying it kills it if it still runs.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits up to `timeout` for the child to end; its exit code, or nullopt if it runs on.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // Ends the child at once, without letting it clean up (as a crash would).
    void kill();
    bool running();
    // Output collected so far (read from the child's stdout pipe).
    std::string stdoutSoFar();
    long pid() const { return pid_; }

  private:
    long pid_ = -1;
    int outFd_ = -1;
    std::optional<int> exitCode_;
    std::string out_;
};

}  // namespace vellantro::testing
