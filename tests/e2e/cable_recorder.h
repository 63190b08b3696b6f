// Records a PulseAudio source (the cable's monitor) on a thread of its own, float32 mono
// 48 kHz in 10 ms fragments, and keeps the arrival time of each fragment so that a
// recorded sample can be put on the steady clock. Owned and read by the test thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellantro::e2e {

class CableRecorder {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSampleRateHz = 48000;
    static constexpr std::size_t kFragmentFrames = 480;

    // Connects to the server named by PULSE_SERVER and starts recording `source`; raises
    // std::runtime_error when the stream cannot be opened.
    explicit CableRecorder(const std::string& source);
    ~CableRecorder();
    CableRecorder(const CableRecorder&) = delete;
    CableRecorder& operator=(const CableRecorder&) = delete;

    // Waits until the server delivers audio (the first fragment of a new recording can
    // take over a second); false after `timeout`.
    bool waitUntilRecording(std::chrono::milliseconds timeout) const;
    // Stops the recording thread; the samples stay readable.
    void stop();
    // Everything recorded so far.
    std::vector<float> samples() const;
    std::size_t frameCount() const;
    // When sample 0 was heard: the earliest time any fragment's arrival allows (arrival
    // minus the frames before it). Late by at most one fragment's delivery.
    Clock::time_point firstSampleTime() const;

  private:
    void run();

    void* stream_ = nullptr;  // pa_simple*
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    Clock::time_point firstSample_ = Clock::time_point::max();
    std::string error_;
    std::thread thread_;
};

}  // namespace vellantro::e2e
