// AudioRing: capacity clamp and the checked allocation; transfers run on the network
// thread (write) and the pump thread (read, readDatagram).
#include "net/audio_ring.h"

#include <algorithm>
#include <stdexcept>

namespace vellantro::net {

namespace {

std::uint64_t clampCapacity(std::uint64_t requested) {
    return std::clamp(requested, AudioRing::kMinCapacityFrames, AudioRing::kMaxCapacityFrames);
}

}  // namespace

AudioRing::AudioRing(std::uint64_t capacityFrames)
    : samples_(clampCapacity(capacityFrames)),
      records_(std::min(clampCapacity(capacityFrames), kMaxRecords)) {
    if (!samples_.valid() || !records_.valid()) {
        throw std::runtime_error("vellantro::net::AudioRing: ring allocation failed");
    }
}

std::uint64_t AudioRing::write(const DatagramStamp& stamp, const std::int16_t* samples,
                               std::uint64_t count) {
    if (count == 0 || records_.writable() == 0) {
        return 0;
    }
    // Samples first, then the record that owns them: the reader sees a record only
    // after its samples.
    const std::uint64_t written = samples_.write(samples, count);
    if (written > 0) {
        const Record record{stamp, written};
        records_.write(&record, 1);
    }
    return written;
}

std::uint64_t AudioRing::read(std::int16_t* buffer, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
        if (pendingFrames_ == 0) {
            Record record;
            if (records_.read(&record, 1) == 0) {
                break;
            }
            pendingFrames_ = record.frames;
        }
        const std::uint64_t n =
            samples_.read(buffer + done, std::min(count - done, pendingFrames_));
        pendingFrames_ -= n;
        done += n;
        if (n == 0) {
            break;
        }
    }
    return done;
}

std::uint64_t AudioRing::readDatagram(DatagramStamp& stamp, std::int16_t* buffer,
                                      std::uint64_t capacity) {
    if (pendingFrames_ == 0) {
        Record record;
        if (records_.read(&record, 1) == 0) {
            return 0;
        }
        stamp = record.stamp;
        pendingFrames_ = record.frames;
    } else {
        stamp = DatagramStamp{};  // the rest of a datagram read in part
    }
    const std::uint64_t n = samples_.read(buffer, std::min(capacity, pendingFrames_));
    pendingFrames_ -= n;
    return n;
}

}  // namespace vellantro::net
