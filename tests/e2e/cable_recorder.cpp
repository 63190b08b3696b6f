// PulseAudio simple-API recording thread for the end-to-end tests.
#include "cable_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <stdexcept>
#include <thread>

namespace vellantro::e2e {

CableRecorder::CableRecorder(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRateHz, 1};
    pa_buffer_attr attr{};
    // The value -1 leaves the largest buffer to the server, while fragsize asks for pieces of 480
    // * 4 = 1920 bytes, so that a read can return about every 10 ms.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kFragmentFrames * sizeof(float));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "vellantro-e2e", PA_STREAM_RECORD, source.c_str(),
                                      "cable recording", &spec, nullptr, &attr, &error);
    if (stream == nullptr) {
        throw std::runtime_error("CableRecorder: " + std::string(pa_strerror(error)));
    }
    stream_ = stream;
    // Room for 180 s (8,640,000 samples), so that up to then no insert has to move the recording
    // while it holds the mutex.
    samples_.reserve(static_cast<std::size_t>(kSampleRateHz) * 180);
    thread_ = std::thread([this] { run(); });
}

CableRecorder::~CableRecorder() {
    // The thread has to be joined before the stream is freed, because run() reads from it.
    stop();
    pa_simple_free(static_cast<pa_simple*>(stream_));
}

void CableRecorder::stop() {
    // run() looks at the flag between reads, so the join lasts until the current read returns. A
    // second call finds nothing to join.
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CableRecorder::run() {
    float fragment[kFragmentFrames];
    while (!stop_.load()) {
        int error = 0;
        // Blocks until a whole fragment is there, and does so without the mutex so that readers
        // need not wait for audio.
        if (pa_simple_read(static_cast<pa_simple*>(stream_), fragment, sizeof fragment, &error) <
            0) {
            std::lock_guard lock(mutex_);
            error_ = pa_strerror(error);
            return;
        }
        const Clock::time_point arrived = Clock::now();
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), fragment, fragment + kFragmentFrames);
        // Late delivery can only push the estimate for sample 0 later, hence the minimum: 480
        // samples arriving at 1.013 s give 1.003 s, 960 at 1.021 s give 1.001 s, and 1.001 s is
        // kept.
        const auto heard =
            std::chrono::duration<double>(static_cast<double>(samples_.size()) / kSampleRateHz);
        const auto first = arrived - std::chrono::duration_cast<Clock::duration>(heard);
        firstSample_ = std::min(firstSample_, first);
    }
}

bool CableRecorder::waitUntilRecording(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (frameCount() == 0) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<float> CableRecorder::samples() const {
    std::lock_guard lock(mutex_);
    // Copied under the mutex, since an insert by run() may move the buffer.
    return samples_;
}

std::size_t CableRecorder::frameCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

CableRecorder::Clock::time_point CableRecorder::firstSampleTime() const {
    std::lock_guard lock(mutex_);
    return firstSample_;
}

}  // namespace vellantro::e2e
