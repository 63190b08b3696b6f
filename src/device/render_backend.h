// An output stream to one render endpoint, fed by a FillCallback on its audio thread.
// Every operation runs on the main thread and reports failure with false; nothing
// throws. stop() returns only after the audio thread has left the fill callback.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vellantro::device {

// Audio thread: writes up to out.size() samples and returns how many it wrote; the
// stream zeroes the rest. Must not allocate, lock or make system calls.
using FillCallback = std::uint64_t (*)(void* user, std::span<float> out);

class RenderBackend {
  public:
    virtual ~RenderBackend() = default;
    // False when already open or the endpoint cannot be opened.
    virtual bool open(std::u16string_view endpointId) = 0;
    // False when not open; true at once when already started.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Started and still playing: a stream whose device went away reports false.
    virtual bool isStarted() const = 0;
    // Any thread: times the platform ran out of samples to play since construction; a
    // stream that cannot tell reports 0.
    virtual std::uint64_t underruns() const { return 0; }
};

}  // namespace vellantro::device
