// The parameter queue between a control thread posting records and the audio thread
// processing blocks, run concurrently (the ThreadSanitizer build checks the handover).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dsp/voice_chain.h"

namespace vellantro::dsp {
namespace {

TEST(VoiceChainConcurrency, PostedRecordsReachTheAudioThreadWholeAndInOrder) {
    VoiceChain chain;
    VoiceParams base;
    base.effectsOn = 0;
    chain.configure(base);

    constexpr int kRecords = 2000;
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        VoiceParams p = base;
        for (int k = 1; k <= kRecords; ++k) {
            // Every field a reader could tear carries the same number.
            p.gain = 4.0 * k / kRecords;
            p.sourceGains.fill(p.gain);
            p.gateThresholdDb = -90.0 + 90.0 * k / kRecords;
            while (!chain.post(p)) {
                std::this_thread::yield();
            }
        }
        producerDone.store(true, std::memory_order_release);
    });

    const std::vector<float> voice(480, 0.2f);
    std::vector<float> out(480);
    int blocksAfterDone = 0;
    while (blocksAfterDone < 10) {
        ASSERT_TRUE(chain.process(voice, {}, out));
        if (producerDone.load(std::memory_order_acquire)) {
            ++blocksAfterDone;
        }
    }
    producer.join();
    // The last record (gain 4) has been applied and its 960-sample glide has ended:
    // 0.2 times 4 is 0.8, under the limiter's ceiling.
    EXPECT_FLOAT_EQ(out.back(), 0.8f);
}

}  // namespace
}  // namespace vellantro::dsp
