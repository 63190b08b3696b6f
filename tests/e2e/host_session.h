// One end-to-end test's world: a per-user data folder and runtime folder of its own, a
// private PulseAudio server with a virtual cable, the host started as a real process,
// phonesim and xdotool runs against it, all in the test process's network namespace
// (enterPrivateNetwork first). Test thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace vellantro::e2e {

using Clock = std::chrono::steady_clock;

class HostSession {
  public:
    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // The per-user data folder the host will use ("vellantro" in the redirected
    // XDG_DATA_HOME), and a scratch folder for the test's own files.
    std::filesystem::path dataFolder() const;
    std::filesystem::path scratch() const;
    // Writes a file below the data folder (for example "config/hotkeys.txt").
    void writeDataFile(const std::string& relative, const std::string& text) const;
    std::string readDataFile(const std::string& relative) const;
    // The sent and the heard signal as raw floats in the scratch folder, which the test
    // command keeps for a failed test.
    void keepSignals(const std::vector<float>& sent, const std::vector<float>& heard) const;

    // Starts the host and waits for "host running" in its log; false on timeout.
    bool startHost();
    // The text of the current host's log file (empty before it wrote one).
    std::string logText() const;
    bool waitForLog(const std::string& needle, std::chrono::milliseconds timeout) const;
    // `vellantro --shutdown --wait` with the session's environment.
    testing::ProcessResult requestShutdown() const;
    // The host process of the last startHost; call only after one.
    testing::BackgroundProcess& host() { return *host_; }
    bool hostRunning() const { return host_ && host_->running(); }
    // CPU time the host process has used so far (all its threads, user and system, in
    // seconds; negative when it cannot be read), the same per thread name (threads of one
    // name summed), and when it was read.
    struct CpuMark {
        double seconds = -1.0;
        std::map<std::string, double> byThread;
        Clock::time_point at;
    };
    CpuMark markHostCpu() const;
    // Prints the host's CPU use since `from` as "<what>: N % of one core; by thread: ..."
    // and returns N.
    double printHostCpuSince(const CpuMark& from, const char* what) const;

    // phonesim to its end, or in the background.
    testing::ProcessResult phonesim(const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) const;
    std::unique_ptr<testing::BackgroundProcess> startPhonesim(
        const std::vector<std::string>& args) const;
    // xdotool on the test's display; its exit code.
    int xdotool(const std::vector<std::string>& args) const;
    // Focuses the studio window (there is no window manager to do it) and presses `keys`
    // one after another, each held down for a quarter of a second: the GUI library reads
    // key states once per frame, so a key pressed and released between two frames is lost.
    bool holdKeysInStudio(const std::vector<std::string>& keys) const;
    // What the QR code on the studio's connection page says, read from a screenshot
    // (kept at `shot`) by zbarimg as a phone's camera would; nullopt when none is found.
    std::optional<std::string> scanStudioQrCode(const std::filesystem::path& shot) const;

    const testing::PulseServer& pulse() const { return *pulse_; }

  private:
    testing::ProcessOptions options(std::chrono::milliseconds timeout) const;

    testing::TempDir dir_;
    std::unique_ptr<testing::PulseServer> pulse_;
    std::unique_ptr<testing::BackgroundProcess> host_;
};

// Waits until `process`'s output holds `needle`, checking every millisecond; the time
// it was first seen, or nullopt after `timeout`.
std::optional<Clock::time_point> waitForOutput(testing::BackgroundProcess& process,
                                               const std::string& needle,
                                               std::chrono::milliseconds timeout);

// A spoken sample from espeak-ng, 16-bit mono 48 kHz WAV normalised to -6 dBFS and
// repeated up to `seconds`; also returned as float samples. Empty when the tools fail.
std::vector<float> makeSpeech(const std::filesystem::path& wav, double seconds);

// The studio settings file with neutral voice settings (gate fully open, flat
// equalizer, unity gain) and the given pitch; optional pad 0 as favourite 1.
std::string neutralStudioSettings(double pitchSemitones, const std::string& padPath = {});

// The program's path on PATH, or empty.
std::filesystem::path findProgram(const std::string& name);

// Whether the machine has what the end-to-end tests need; empty or the reason.
std::string missingPrerequisite();

}  // namespace vellantro::e2e
