// A source of processed voice pulled by the cable's fill callback. start/stop/isRunning
// run on the main thread; read runs on the cable stream's audio thread and must not
// allocate, lock or make system calls.
#pragma once

#include <cstdint>
#include <span>

namespace vellantro::device {

class VoiceInput {
  public:
    virtual ~VoiceInput() = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Returns the number of samples written into the front of `out`.
    virtual std::uint64_t read(std::span<float> out) = 0;
};

}  // namespace vellantro::device
