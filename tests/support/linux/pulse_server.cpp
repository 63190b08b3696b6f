// Private PulseAudio server and parec/pacat helpers for audio tests (main thread).
#include "support/pulse_server.h"
#include "support/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vellantro::testing {
namespace {

// Applies to each wait separately: stopServer may wait this long after SIGTERM and again after
// SIGKILL, 6 seconds in total.
constexpr int kServerStopTimeoutMs = 3000;

// Runs a shell command and returns its stdout, read to the end before pclose so the command cannot
// stall on a full pipe. The status is the raw wait status, not an exit code: 0 means success, and
// -1 that the command could not be started.
std::string runCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    *status = ::pclose(pipe);
    return output;
}

// Signal 0 only tests whether the process exists. The check for a positive pid matters because
// kill treats 0 and -1 as groups of processes, and pid_ is -1 when no server was found.
bool processAlive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Polls because the server puts itself in the background and is not a child that waitpid could
// wait for. False means it was still there at the deadline.
bool waitGone(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (processAlive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each line starts with an index and a name, so "3 speakers ..." yields "speakers". Lines with
// fewer than two fields are skipped.
std::vector<std::string> namesFromShortList(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

PulseServer::PulseServer() {
    startServer();
}

// Ends the server with SIGKILL, as a crash would, so it cannot tidy up; startServer removes what
// it leaves behind. Modules added through loadModule are gone afterwards, since only the script's
// own are loaded again.
void PulseServer::restart() {
    if (processAlive(pid_)) {
        ::kill(pid_, SIGKILL);
        waitGone(pid_, kServerStopTimeoutMs);
    }
    startServer();
}

void PulseServer::startServer() {
    const std::filesystem::path runtime = dir_.path() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The path is the same at each start, so the address clients use stays valid across a restart.
    const std::filesystem::path socket = runtime / "native";
    const std::filesystem::path script = dir_.path() / "server.pa";
    const std::filesystem::path log = runtime / "pulse.log";
    {
        // The inner scope closes the file, so the whole script is written before pulseaudio reads
        // it.
        std::ofstream pa(script);
        // Whatever is played into kMicFeedSink comes out of its monitor as kVirtualMic. The
        // defaults are the speakers and the silent microphone, so a test that wants the cable or
        // the virtual microphone must pick it by name. The mono 48 kHz float devices match the
        // format that record and play use.
        pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string()
           << "\n"
           << "load-module module-null-sink sink_name=" << kCableSink
           << " format=float32le channels=1 rate=48000"
           << " sink_properties=\"device.description='" << kCableDescription << "'\"\n"
           << "load-module module-null-sink sink_name=" << kSpeakerSink
           << " sink_properties=\"device.description='Test Speakers'\"\n"
           << "load-module module-null-source source_name=" << kSilentMic
           << " format=float32le channels=1 rate=48000 description='Silent Microphone'\n"
           << "load-module module-null-sink sink_name=" << kMicFeedSink
           << " format=float32le channels=1 rate=48000"
           << " sink_properties=\"device.description='Microphone Feed'\"\n"
           << "load-module module-remap-source source_name=" << kVirtualMic
           << " master=" << kMicFeedSink << ".monitor channels=1"
           << " source_properties=\"device.description='Virtual Microphone'\"\n"
           << "set-default-sink " << kSpeakerSink << "\n"
           << "set-default-source " << kSilentMic << "\n";
    }
    const std::string home = dir_.path().string();
    // A server whose test process died without cleaning up ends by itself once no
    // client has used it for a minute; a running test always has a client.
    std::error_code ignored;  // a restart finds the dead server's socket and pid file
    std::filesystem::remove(socket, ignored);
    std::filesystem::remove(runtime / "pulse" / "pid", ignored);
    // HOME and the config folder point into the test's own directory, which keeps the user's
    // settings out, and -n skips the default script. The paths are in single quotes for the shell,
    // so they must not contain one themselves.
    const std::string command = "env -u DISPLAY XDG_RUNTIME_DIR='" + runtime.string() + "' HOME='" +
                                home + "' XDG_CONFIG_HOME='" + home +
                                "/config' pulseaudio -D -n --use-pid-file=yes -F '" +
                                script.string() + "' --exit-idle-time=60 --log-target=file:'" +
                                log.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    const std::string pidText = testing::readFile(runtime / "pulse" / "pid");
    // With -D the server runs in the background, so its pid comes from the pid file. With no text
    // there, -1 makes the check below treat the server as dead.
    pid_ = pidText.empty() ? -1 : static_cast<pid_t>(std::stol(pidText));
    address_ = "unix:" + socket.string();
    // Set on the first start only, as a restart keeps the same address.
    if (!serverEnv_) {
        serverEnv_.emplace("PULSE_SERVER", address_);
    }
    // The constructor calls this method, and a constructor that throws never gets its destructor
    // run, so each failure path stops the server itself before throwing.
    if (status != 0 || !processAlive(pid_)) {
        stopServer();
        throw std::runtime_error("PulseServer: pulseaudio did not start: " +
                                 testing::readFile(log));
    }
    // A live process does not prove that the devices exist, so their names are checked too. These
    // calls also show that the server answers on its socket.
    const std::vector<std::string> sinks = sinkNames();
    const std::vector<std::string> sources = sourceNames();
    auto has = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const char* sink : {kCableSink, kSpeakerSink, kMicFeedSink}) {
        if (!has(sinks, sink)) {
            stopServer();
            throw std::runtime_error(std::string("PulseServer: missing sink ") + sink);
        }
    }
    for (const char* source : {kSilentMic, kVirtualMic}) {
        if (!has(sources, source)) {
            stopServer();
            throw std::runtime_error(std::string("PulseServer: missing source ") + source);
        }
    }
}

PulseServer::~PulseServer() {
    stopServer();
}

// Asks first and kills only if the server outlasts the wait. Without a live server it does
// nothing, so failed starts and the destructor can both call it.
void PulseServer::stopServer() {
    if (processAlive(pid_)) {
        ::kill(pid_, SIGTERM);
        if (!waitGone(pid_, kServerStopTimeoutMs)) {
            ::kill(pid_, SIGKILL);
            waitGone(pid_, kServerStopTimeoutMs);
        }
    }
}

// Returns the raw wait status, 0 on success. Error text is merged into the output. The arguments
// go through the shell as they are, so callers must quote anything special in them.
int PulseServer::pactl(const std::string& arguments, std::string* output) const {
    int status = 0;
    const std::string text =
        runCommand("PULSE_SERVER='" + address_ + "' pactl " + arguments + " 2>&1", &status);
    if (output != nullptr) {
        *output = text;
    }
    return status;
}

int PulseServer::loadModule(const std::string& arguments) const {
    std::string out;
    if (pactl("load-module " + arguments, &out) != 0) {
        return -1;
    }
    // On success pactl prints the new module's index, so "27" becomes 27, the value unloadModule
    // takes.
    return std::atoi(out.c_str());
}

bool PulseServer::unloadModule(int index) const {
    return pactl("unload-module " + std::to_string(index)) == 0;
}

// Walks the long listing, where a sink's name comes before its owner module. inSink is set again
// at each name line, so the module line that counts is the one following the wanted name. Returns
// -1 when the sink is not listed.
int PulseServer::moduleOfSink(const std::string& name) const {
    std::string out;
    pactl("list sinks", &out);
    std::istringstream lines(out);
    std::string line;
    bool inSink = false;
    while (std::getline(lines, line)) {
        if (line.find("Name: ") != std::string::npos) {
            // The 6 is the length of "Name: ", and the 14 below that of "Owner Module: ". The rest
            // of the line must equal the name exactly, so a longer name with the same beginning
            // does not match.
            inSink = line.substr(line.find("Name: ") + 6) == name;
        } else if (inSink && line.find("Owner Module: ") != std::string::npos) {
            return std::atoi(line.substr(line.find("Owner Module: ") + 14).c_str());
        }
    }
    return -1;
}

std::vector<std::string> PulseServer::sinkNames() const {
    std::string out;
    pactl("list short sinks", &out);
    return namesFromShortList(out);
}

std::vector<std::string> PulseServer::sourceNames() const {
    std::string out;
    pactl("list short sources", &out);
    return namesFromShortList(out);
}

namespace {

// Runs a program found on PATH with one end tied to a file: stdout into a freshly emptied file
// when output is true, else stdin from an existing one. Returns -1 if the file cannot be opened or
// the fork fails. A program that cannot be run still yields a valid pid, and its child exits with
// 127.
pid_t spawnWithStdio(const std::vector<std::string>& args, const std::string& path, bool output) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const int fd = output ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                          : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fd, output ? STDOUT_FILENO : STDIN_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fd);
    return pid;
}

}  // namespace

// Records raw mono floats at 48 kHz, the layout readFloatFile reads and the rate toneAmplitude
// assumes. Stop the recorder before reading the file, as it writes until then. Null means that no
// process was started.
std::unique_ptr<PulseClientProcess> PulseClientProcess::record(const std::string& source,
                                                               const std::string& path) {
    auto p = std::unique_ptr<PulseClientProcess>(new PulseClientProcess());
    p->pid_ = spawnWithStdio({"parec", "--raw", "--format=float32le", "--channels=1",
                              "--rate=48000", "--latency-msec=30", "-d", source},
                             path, true);
    return p->pid_ > 0 ? std::move(p) : nullptr;
}

std::unique_ptr<PulseClientProcess> PulseClientProcess::play(const std::string& sink,
                                                             const std::string& path) {
    auto p = std::unique_ptr<PulseClientProcess>(new PulseClientProcess());
    // Plays a file in the layout writeFloatFile produces. pacat reads it as stdin; even if it ends
    // by itself, stop() is still needed to reap it.
    p->pid_ = spawnWithStdio({"pacat", "--raw", "--format=float32le", "--channels=1",
                              "--rate=48000", "--latency-msec=30", "-d", sink},
                             path, false);
    return p->pid_ > 0 ? std::move(p) : nullptr;
}

PulseClientProcess::~PulseClientProcess() {
    stop();
}

// Gives the child up to 300 waits of 10 ms, 3 seconds, to end after SIGTERM, then kills it. Each
// path reaps it and sets pid_ to -1, so a second call, such as the destructor's, returns at once.
void PulseClientProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<float> readFloatFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole samples only: 10 bytes give 2 floats and the last 2 bytes are dropped. A file that
    // cannot be opened gives an empty result.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void writeFloatFile(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// Correlates the samples with a cosine and a sine of the wanted frequency; combining both makes
// the result independent of phase. The factor 2/N turns the sum into a peak amplitude: a sine of
// 0.5 sums to about N/4, which gives 0.5 again. This is exact when the samples hold whole cycles.
double toneAmplitude(const std::vector<float>& samples, double frequencyHz) {
    if (samples.empty()) {
        return 0.0;
    }
    double re = 0.0, im = 0.0;
    const double w = 2.0 * std::numbers::pi * frequencyHz / 48000.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        re += samples[i] * std::cos(w * static_cast<double>(i));
        im += samples[i] * std::sin(w * static_cast<double>(i));
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(samples.size());
}

// Measures 10 ms windows and takes their median, so dropouts or clicks in a small share of them
// hardly move the result, where one measurement over everything would suffer. A tone at a multiple
// of 100 Hz fits whole cycles in a window: 1000 Hz has 10. Leftover samples are ignored, so 1000
// samples give 2 windows and fewer than 480 give 0.
double steadyToneAmplitude(const std::vector<float>& samples, double frequencyHz) {
    constexpr std::size_t kWindow = 480;
    std::vector<double> windows;
    for (std::size_t from = 0; from + kWindow <= samples.size(); from += kWindow) {
        windows.push_back(
            toneAmplitude({samples.begin() + static_cast<std::ptrdiff_t>(from),
                           samples.begin() + static_cast<std::ptrdiff_t>(from + kWindow)},
                          frequencyHz));
    }
    if (windows.empty()) {
        return 0.0;
    }
    // nth_element puts the right value at this position without a full sort. With an even count it
    // is the upper of the two middle values: 4 windows use index 2.
    const auto middle = windows.begin() + static_cast<std::ptrdiff_t>(windows.size() / 2);
    std::nth_element(windows.begin(), middle, windows.end());
    return *middle;
}

}  // namespace vellantro::testing
