// A private PulseAudio server for one test process: its own runtime folder, a null sink
// named as a virtual cable, a null sink as speakers, a silent default microphone and a
// virtual microphone fed through a null sink. PULSE_SERVER points at it while it lives;
// the server is ended by its pid. Linux only; used from the test's main thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellantro::testing {

class PulseServer {
  public:
    static constexpr const char* kCableSink = "vellantro_cable";
    static constexpr const char* kCableDescription = "Virtual Audio Cable";
    static constexpr const char* kSpeakerSink = "vellantro_speakers";
    static constexpr const char* kSilentMic = "vellantro_silent_mic";
    static constexpr const char* kMicFeedSink = "vellantro_mic_feed";    // play here ...
    static constexpr const char* kVirtualMic = "vellantro_virtual_mic";  // ... hear it here

    // Starts the server and checks every device; raises std::runtime_error with the
    // reason (and the server log's tail) when it cannot.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& address() const { return address_; }

    // Kills the server as a crash would and starts a fresh one on the same address with
    // the same devices (new indices); raises as the constructor does.
    void restart();

    // Runs pactl against this server; returns its exit status and fills `output`.
    int pactl(const std::string& arguments, std::string* output = nullptr) const;
    // Loads a module and returns its index, or -1.
    int loadModule(const std::string& arguments) const;
    bool unloadModule(int index) const;
    // Index of the module that created sink `name`, or -1.
    int moduleOfSink(const std::string& name) const;
    std::vector<std::string> sinkNames() const;
    std::vector<std::string> sourceNames() const;

  private:
    void startServer();
    void stopServer();

    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
    std::optional<ScopedEnv> serverEnv_;
};

// A child process (parec or pacat) with small buffers, float32 mono 48 kHz, ended by
// its pid. A recorder writes what it hears to a file; a player reads a file.
class PulseClientProcess {
  public:
    ~PulseClientProcess();
    static std::unique_ptr<PulseClientProcess> record(const std::string& source,
                                                      const std::string& path);
    static std::unique_ptr<PulseClientProcess> play(const std::string& sink,
                                                    const std::string& path);
    // Ends the process (SIGTERM, then SIGKILL) and reaps it.
    void stop();

  private:
    pid_t pid_ = -1;
};

// Float samples of a raw float32 file.
std::vector<float> readFloatFile(const std::string& path);
void writeFloatFile(const std::string& path, const std::vector<float>& samples);

// Amplitude of `frequencyHz` in `samples` at 48 kHz (single-bin DFT, 1.0 = full-scale
// sine).
double toneAmplitude(const std::vector<float>& samples, double frequencyHz);

// The median of that amplitude over 10 ms windows (10 cycles of 1 kHz). A gap of a few
// samples shifts the tone's phase, and in one long window the parts before and after it
// cancel; here it costs a window.
double steadyToneAmplitude(const std::vector<float>& samples, double frequencyHz);

}  // namespace vellantro::testing
