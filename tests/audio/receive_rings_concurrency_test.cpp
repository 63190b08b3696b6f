// Two threads on each ring: a writer and a reader that keeps up. Every sample must
// arrive once, in order. Built into the ThreadSanitizer executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/jitter_buffer.h"
#include "net/audio_ring.h"

namespace vellantro::audio {
namespace {

constexpr std::uint64_t kSamplesPerRun = 1'000'000;

// Sample k of the stream: 1..32767 repeating, so 0 never appears (a zero would be an
// underrun filler, not data).
std::int16_t sampleAt(std::uint64_t k) {
    return static_cast<std::int16_t>(1 + k % 32767);
}

// Block sizes vary so the transfers land on every offset of the ring and wrap.
std::uint64_t blockSize(std::uint64_t i, std::uint64_t largest) {
    return 1 + (i * 37) % largest;
}

// Runs a writer that resends what did not fit and a reader that checks the stream.
// `write` and `read` return the frames moved.
template <typename Write, typename Read>
void runStream(Write write, Read read, std::uint64_t largestBlock) {
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        std::vector<std::int16_t> block(largestBlock);
        std::uint64_t sent = 0;
        for (std::uint64_t i = 0; sent < kSamplesPerRun && !failed.load(); ++i) {
            const std::uint64_t n = std::min(blockSize(i, largestBlock), kSamplesPerRun - sent);
            for (std::uint64_t k = 0; k < n; ++k) {
                block[k] = sampleAt(sent + k);
            }
            const std::uint64_t moved = write(block.data(), n);
            sent += moved;
            if (moved < n) {
                std::this_thread::yield();
            }
        }
    });

    std::vector<std::int16_t> out(largestBlock);
    std::uint64_t received = 0;
    for (std::uint64_t i = 0; received < kSamplesPerRun; ++i) {
        const std::uint64_t moved = read(out.data(), blockSize(i * 7 + 3, largestBlock));
        for (std::uint64_t k = 0; k < moved; ++k) {
            if (out[k] != sampleAt(received + k)) {
                failed = true;
                writer.join();
                FAIL() << "sample " << received + k << " is " << out[k] << ", expected "
                       << sampleAt(received + k);
            }
        }
        received += moved;
        if (moved == 0) {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_EQ(received, kSamplesPerRun);
}

TEST(ReceiveRingsConcurrencyTest, AudioRingDeliversEverySampleOnceInOrder) {
    net::AudioRing ring(1000);
    runStream([&](const std::int16_t* s, std::uint64_t n) { return ring.write(s, n); },
              [&](std::int16_t* b, std::uint64_t n) { return ring.read(b, n); }, 700);
    EXPECT_EQ(ring.readable(), 0u);
}

// The jitter buffer discards what does not fit and zero-fills what is missing; the writer
// resends its shortfall and the reader keeps only the moved part, so the stream itself
// must still arrive whole.
TEST(ReceiveRingsConcurrencyTest, JitterBufferDeliversEverySampleOnceInOrder) {
    JitterBuffer buffer({8000, 5, 100});  // 800 frames
    runStream([&](const std::int16_t* s, std::uint64_t n) { return buffer.write(s, n).moved; },
              [&](std::int16_t* b, std::uint64_t n) {
                  const TransferResult t = buffer.read(b, n);
                  for (std::uint64_t k = t.moved; k < n; ++k) {
                      if (b[k] != 0) {
                          ADD_FAILURE() << "the unfilled tail must be silence";
                          break;
                      }
                  }
                  return t.moved;
              },
              600);
    EXPECT_EQ(buffer.snapshot().fillFrames, 0u);
}

}  // namespace
}  // namespace vellantro::audio
