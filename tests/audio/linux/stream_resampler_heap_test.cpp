// Proof that the resampler and the pipeline take nothing from the C heap after create,
// counted at malloc itself so that C library calls the operator-new counter cannot see
// are caught as well.
// The executable's malloc family forwards to glibc and counts calls on an armed thread.
// Sanitizer builds bring their own malloc, so the proof runs in plain builds only.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/receive_pipeline.h"
#include "audio/stream_resampler.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLANTRO_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLANTRO_SANITIZED_HEAP 1
#endif

#ifndef VELLANTRO_SANITIZED_HEAP

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {
thread_local bool tCountHeap = false;
thread_local std::uint64_t tHeapCalls = 0;

void noteHeapCall() {
    if (tCountHeap) {
        ++tHeapCalls;
    }
}

// Counts C-heap calls made by `body` on the calling thread.
template <typename Body>
std::uint64_t heapCallsDuring(Body body) {
    tHeapCalls = 0;
    tCountHeap = true;
    body();
    tCountHeap = false;
    return tHeapCalls;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    noteHeapCall();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteHeapCall();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    noteHeapCall();
    return __libc_realloc(pointer, size);
}
}

namespace vellantro::audio {
namespace {

TEST(StreamResamplerHeapTest, CreateUsesTheCHeapAndProcessDoesNot) {
    StreamResampler resampler;
    const std::uint64_t atCreate = heapCallsDuring([&] {
        ASSERT_EQ(resampler.create({1, 1024, 64, 0.5}), ResamplerStatus::Done);
    });
    EXPECT_GT(atCreate, 0u) << "the counter sees the allocations made at create";

    std::vector<std::int16_t> input(2112, 1000);
    std::vector<std::int16_t> output(1024);
    bool allDone = true;
    const std::uint64_t atProcess = heapCallsDuring([&] {
        for (double ratio : {1.0, 1.02, 0.98, 1.0}) {
            allDone &=
                resampler.process(input.data(), input.size(), output.data(), 480, ratio).status ==
                ResamplerStatus::Done;
        }
        allDone &= resampler.reset() == ResamplerStatus::Done;
        allDone &= resampler.setRatio(1.0) == ResamplerStatus::Done;
    });
    EXPECT_TRUE(allDone);
    EXPECT_EQ(atProcess, 0u);
}

TEST(StreamResamplerHeapTest, PipelinePullTakesNothingFromTheCHeap) {
    ReceivePipeline pipeline;
    ASSERT_EQ(pipeline.configure({}), PipelineStatus::Ok);
    ASSERT_EQ(pipeline.reset(), PipelineStatus::Ok);
    std::vector<std::int16_t> block(480, 300);
    std::vector<std::int16_t> out(480);
    const std::uint64_t calls = heapCallsDuring([&] {
        for (int i = 0; i < 50; ++i) {
            pipeline.push(block.data(), block.size());
            pipeline.pull(out.data(), out.size());
        }
    });
    EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace vellantro::audio

#endif  // VELLANTRO_SANITIZED_HEAP
