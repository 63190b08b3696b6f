// The host, phonesim and xdotool as real processes around one end-to-end test.
#include "host_session.h"
#include "support/read_file.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vellantro::e2e {

// Builds a throwaway home for one test, runs the programs inside it and gathers what the test
// judges by. Creating a HostSession makes the folders and the audio server; settings files go in
// next, then startHost, because the host is started with that data folder in its environment. The
// host, its shutdown request and phonesim share the environment from options(), while desktop and
// sound tools are looked up on PATH and run through runTool. Progress is read by polling: the
// host's through its log file, phonesim's through its standard output.
std::filesystem::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

namespace {

const std::filesystem::path kHostExe = VELLANTRO_EXE_PATH;
const std::filesystem::path kPhonesimExe = PHONESIM_PATH;
constexpr auto kHostStartTimeout = std::chrono::milliseconds(20000);
constexpr auto kToolTimeout = std::chrono::milliseconds(20000);
// Also bounds the search for the studio window, which with --sync waits until one appears.
constexpr auto kXdotoolTimeout = std::chrono::milliseconds(5000);
// A regular expression anchored at both ends, so a window that merely has the word in its title is
// not taken for the studio.
constexpr const char* kStudioWindowName = "^Vellantro$";

testing::ProcessResult runTool(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = kToolTimeout) {
    const std::filesystem::path exe = findProgram(name);
    if (exe.empty()) {
        // 127 is the code a shell gives for an unknown command. Callers compare the exit code with
        // 0, so a tool that is not installed reads as a failed run.
        return {127, {}, name + " not found"};
    }
    testing::ProcessOptions options;
    options.timeout = timeout;
    return testing::runProcess(exe, args, options);
}

// User plus system time of a /proc stat file, in seconds; negative when unreadable.
double cpuSecondsOf(const std::filesystem::path& statFile) {
    const std::string stat = testing::readFile(statFile);
    // Fields after the command name, which is in parentheses and may hold spaces.
    const std::size_t close = stat.rfind(')');
    // substr throws when it starts past the end, so a text cut short right after the name is
    // turned away here.
    if (close == std::string::npos || close + 2 > stat.size()) {
        return -1.0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long userTicks = 0, systemTicks = 0;
    // The state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && (fields >> field); ++index) {
        if (index == 14) {
            userTicks = std::stoull(field);
        } else if (index == 15) {
            systemTicks = std::stoull(field);
        }
    }
    // The kernel counts in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give
    // 3.0 seconds.
    return static_cast<double>(userTicks + systemTicks) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

HostSession::HostSession() {
    std::filesystem::create_directories(dir_.path() / "data" / "vellantro");
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::create_directories(scratch());
    pulse_ = std::make_unique<testing::PulseServer>();
}

HostSession::~HostSession() {
    // The host goes before its audio server, so that it never sees the server vanish.
    if (hostRunning()) {
        requestShutdown();
    }
    host_.reset();
    pulse_.reset();
}

std::filesystem::path HostSession::dataFolder() const {
    return dir_.path() / "data" / "vellantro";
}

std::filesystem::path HostSession::scratch() const {
    return dir_.path() / "scratch";
}

// `relative` may name subfolders, such as "trust/devices.txt"; they are created on the way. An
// existing file is replaced. The stream is a temporary that closes at the end of its statement, so
// a host started afterwards finds the whole text.
void HostSession::writeDataFile(const std::string& relative, const std::string& text) const {
    const std::filesystem::path path = dataFolder() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string HostSession::readDataFile(const std::string& relative) const {
    return testing::readFile(dataFolder() / relative);
}

void HostSession::keepSignals(const std::vector<float>& sent,
                              const std::vector<float>& heard) const {
    testing::writeFloatFile((scratch() / "sent.raw").string(), sent);
    testing::writeFloatFile((scratch() / "heard.raw").string(), heard);
}

// Points a process at this session's folders and audio server. The shutdown request needs the same
// values as the host it is meant for. pulse_ is dereferenced here, so no process can be started
// this way once the server has been reset.
testing::ProcessOptions HostSession::options(std::chrono::milliseconds timeout) const {
    testing::ProcessOptions o;
    o.setEnv["XDG_DATA_HOME"] = (dir_.path() / "data").string();
    o.setEnv["XDG_RUNTIME_DIR"] = (dir_.path() / "run").string();
    o.setEnv["PULSE_SERVER"] = pulse_->address();
    // Under Xvfb the studio is drawn by Mesa's software rasterizer, by default with one
    // thread per core. Two of them took well over a core, and on a busy machine the
    // time the host's audio threads needed (gaps, a wandering delay); one draws the
    // studio fast enough for the keyboard tests at half the cost.
    o.setEnv["LP_NUM_THREADS"] = "1";
    o.workingDirectory = scratch();
    o.timeout = timeout;
    return o;
}

// May be called again for a restart on the same data folder. The new process is created before the
// old object in host_ is destroyed, so stop the earlier host first.
bool HostSession::startHost() {
    testing::ProcessOptions hostOptions = options(kHostStartTimeout);
    // In a sanitizer build the host keeps its memory-error checks but not the leak check
    // at exit: GLFW loads the GL library with dlopen and unloads it on terminate, and what
    // the driver leaves behind is then reported without symbols as a leak of the host.
    const std::optional<std::string> asan = testing::getEnvironment("ASAN_OPTIONS");
    // Appended last because the sanitizer lets a later option override an earlier one: "a=1" from
    // the environment becomes "a=1:detect_leaks=0".
    hostOptions.setEnv["ASAN_OPTIONS"] = (asan ? *asan + ":" : std::string()) + "detect_leaks=0";
    host_ = std::make_unique<testing::BackgroundProcess>(kHostExe, std::vector<std::string>{},
                                                         hostOptions);
    return waitForLog("host running", kHostStartTimeout);
}

std::string HostSession::logText() const {
    if (!host_) {
        return {};
    }
    // The log file's name ends with the writing process's id.
    const std::string suffix = "-" + std::to_string(host_->pid()) + ".log";
    // With the error code, a log folder that does not exist yet gives an empty loop instead of an
    // exception, so polling can begin before the host has created it.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder() / "logs", ec)) {
        const std::string name = entry.path().filename().string();
        // The length test comes first, since the subtraction in compare would wrap around for a
        // name shorter than the suffix.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return testing::readFile(entry.path());
        }
    }
    return {};
}

bool HostSession::waitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (logText().find(needle) != std::string::npos) {
            return true;
        }
        // An ended host writes no more, so waiting out the timeout is pointless. The log is read
        // once more because the line may have been written between the look above and the exit.
        if (host_ && !host_->running()) {
            return logText().find(needle) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Takes a snapshot for printHostCpuSince to subtract from a later one. Without a host it holds
// just the time.
HostSession::CpuMark HostSession::markHostCpu() const {
    CpuMark mark;
    mark.at = Clock::now();
    if (!host_) {
        return mark;
    }
    mark.seconds = cpuSecondsOf("/proc/" + std::to_string(host_->pid()) + "/stat");
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(host_->pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::string name = testing::readFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        const double seconds = cpuSecondsOf(task.path() / "stat");
        // A thread can end between the listing and this read; its negative result is left out.
        // Threads of the same name are added together.
        if (seconds >= 0.0) {
            mark.byThread[name] += seconds;
        }
    }
    return mark;
}

// The share is CPU seconds used over wall seconds passed: from 1.5 to 4.5 CPU seconds within 6
// seconds is 50 %. Several busy threads can take the total above 100 %. Some time must have passed
// since `from`, as it is the divisor.
double HostSession::printHostCpuSince(const CpuMark& from, const char* what) const {
    const CpuMark now = markHostCpu();
    const double windowS = std::chrono::duration<double>(now.at - from.at).count();
    const double percent = (now.seconds - from.seconds) / windowS * 100.0;
    std::printf("%s: %.1f %% of one core; by thread:", what, percent);
    for (const auto& [name, used] : now.byThread) {
        const auto before = from.byThread.find(name);
        // A thread name that was not there at the mark has used all its time since, so it counts
        // from zero.
        const double was = before == from.byThread.end() ? 0.0 : before->second;
        std::printf(" %s %.1f %%;", name.c_str(), (used - was) / windowS * 100.0);
    }
    std::printf("\n");
    return percent;
}

// Runs the host program a second time, as a messenger to the running one. The result is the
// messenger's; the host's own exit code is obtained from host().
testing::ProcessResult HostSession::requestShutdown() const {
    return testing::runProcess(kHostExe, {"--shutdown", "--wait"}, options(kToolTimeout));
}

testing::ProcessResult HostSession::phonesim(const std::vector<std::string>& args,
                                             std::chrono::milliseconds timeout) const {
    return testing::runProcess(kPhonesimExe, args, options(timeout));
}

std::unique_ptr<testing::BackgroundProcess> HostSession::startPhonesim(
    const std::vector<std::string>& args) const {
    return std::make_unique<testing::BackgroundProcess>(kPhonesimExe, args, options(kToolTimeout));
}

int HostSession::xdotool(const std::vector<std::string>& args) const {
    return runTool("xdotool", args, kXdotoolTimeout).exitCode;
}

namespace {

// The studio window's id as xdotool names it, or empty when it does not show up.
std::string studioWindow() {
    const testing::ProcessResult found =
        runTool("xdotool", {"search", "--sync", "--limit", "1", "--name", kStudioWindowName},
                kXdotoolTimeout);
    std::istringstream ids(found.out);
    std::string window;
    // The id is used only when the search succeeded and printed a word; reading it with >> also
    // drops the newline.
    return found.exitCode == 0 && (ids >> window) ? window : std::string();
}

}  // namespace

bool HostSession::holdKeysInStudio(const std::vector<std::string>& keys) const {
    const std::string window = studioWindow();
    if (window.empty()) {
        return false;
    }
    if (xdotool({"windowfocus", "--sync", window}) != 0) {
        return false;
    }
    // All keys go into one xdotool call, which must finish within kXdotoolTimeout. Each key takes
    // 0.25 s down and 0.1 s up, so four take 1.4 s and fourteen, at 4.9 s, already come close to
    // the limit.
    std::vector<std::string> args;
    for (const std::string& key : keys) {
        args.insert(args.end(), {"keydown", key, "sleep", "0.25", "keyup", key, "sleep", "0.1"});
    }
    return xdotool(args) == 0;
}

std::optional<std::string> HostSession::scanStudioQrCode(const std::filesystem::path& shot) const {
    const std::string window = studioWindow();
    if (window.empty()) {
        return std::nullopt;
    }
    const char* display = std::getenv("DISPLAY");
    // The page may still be drawing or scrolling, so a failed picture or decode is simply tried
    // again. The pauses alone add up to 6 s over the twenty attempts, on top of the time the tools
    // take.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Scrolled down to the code, wherever the page's length puts it.
        xdotool({"mousemove", "--window", window, "500", "400", "click", "--repeat", "3", "5"});
        if (runTool("import", {"-display", display, "-window", window, shot.string()}).exitCode ==
            0) {
            const testing::ProcessResult decoded =
                runTool("zbarimg", {"-q", "--raw", shot.string()});
            if (decoded.exitCode == 0 && !decoded.out.empty()) {
                // Cuts the line end off the decoded text; without one, the whole text is returned.
                return decoded.out.substr(0, decoded.out.find_first_of("\r\n"));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return std::nullopt;
}

std::optional<Clock::time_point> waitForOutput(testing::BackgroundProcess& process,
                                               const std::string& needle,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Taken before the output is read, so the returned moment does not include the time spent
        // reading and searching. Tests use it as the start of sending when they work out delays.
        const Clock::time_point now = Clock::now();
        if (process.stdoutSoFar().find(needle) != std::string::npos) {
            return now;
        }
        if (now >= deadline || !process.running()) {
            // The process may have printed the text and ended since the first look, so its final
            // output is searched before giving up.
            if (process.stdoutSoFar().find(needle) != std::string::npos) {
                return now;
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<float> makeSpeech(const std::filesystem::path& wav, double seconds) {
    const std::filesystem::path spoken = wav.parent_path() / (wav.stem().string() + "-22k.wav");
    const std::filesystem::path floats = wav.parent_path() / (wav.stem().string() + ".f32");
    const char* kText =
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea "
        "shore. Seven silver swans swam silently seaward.";
    if (runTool("espeak-ng", {"-v", "en", "-s", "165", "-w", spoken.string(), kText}).exitCode !=
        0) {
        return {};
    }
    // sox plays the text once plus this many repeats, and trim then cuts it to length. For 6 s
    // that is 1 repeat, two plays; for 60 s it is 9, ten plays.
    const int repeats = std::max(0, static_cast<int>(std::ceil(seconds / 7.0)));
    if (runTool("sox",
                {spoken.string(), "-r", "48000", "-c", "1", "-b", "16", wav.string(), "norm", "-6",
                 "repeat", std::to_string(repeats), "trim", "0", std::to_string(seconds)})
                .exitCode != 0 ||
        runTool("sox", {wav.string(), "-t", "f32", floats.string()}).exitCode != 0) {
        return {};
    }
    return testing::readFloatFile(floats.string());
}

// Returns the first obstacle found, or an empty text when the tests can run. The tools used by
// scanStudioQrCode are not asked for here; without them that method returns nullopt.
std::string missingPrerequisite() {
    if (std::getenv("DISPLAY") == nullptr) {
        return "no X display (DISPLAY unset)";
    }
    for (const char* tool : {"xdotool", "espeak-ng", "sox", "pulseaudio", "pactl"}) {
        if (findProgram(tool).empty()) {
            return std::string(tool) + " is not installed";
        }
    }
    return {};
}

// The text is positional, so values and lines must keep their order. The pitch is the third value
// of the second line, written with six decimals: 4.0 becomes "4.000000".
std::string neutralStudioSettings(double pitchSemitones, const std::string& padPath) {
    std::string text = "4 0 \"en\" 0.0627451 0.72549 0.505882\n";
    text += "1 0.75 " + std::to_string(pitchSemitones) + " 0\n";
    text += "-90 0 1 50 100\n";
    for (const char* band : {"80", "250", "1000", "4000", "12000"}) {
        text += std::string(band) + " 0 0.707 1\n";
    }
    // Without a pad the list is empty and the three entries after it hold -1. With one, the list
    // has a single pad and the first entry refers to it by 0.
    if (padPath.empty()) {
        text += "0\n-1 \"\"\n-1 \"\"\n-1 \"\"\n1 2 3\n";
    } else {
        text += "1\n0 1 \"" + padPath + "\" 1 0 0\n0 \"Tone\"\n-1 \"\"\n-1 \"\"\n1 2 3\n";
    }
    text += "0 0 1 \"\"\n";
    return text;
}

}  // namespace vellantro::e2e
