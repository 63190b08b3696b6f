// End to end on Linux: a tone written into the audio ring, as the network thread does,
// is pumped into the receive pipeline, read by the phone stage through the voice chain,
// handed to the cable by the device manager and PulseRender, and recorded from the
// cable's monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "audio/media_stage.h"
#include "device/audio_streams.h"
#include "device/device_manager.h"
#include "device/linux/pulse_capture.h"
#include "device/linux/pulse_endpoint_enumerator.h"
#include "device/linux/pulse_render.h"
#include "support/pulse_server.h"

namespace vellantro::audio {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.5;
constexpr std::size_t kWindow = 960;  // 20 ms: tolerant of the pipeline's ratio bends

// Highest mean tone amplitude over 25 consecutive 20 ms windows (half a second).
double loudestHalfSecond(const std::vector<float>& x) {
    std::vector<double> windows;
    for (std::size_t from = 0; from + kWindow <= x.size(); from += kWindow) {
        windows.push_back(
            testing::toneAmplitude({x.begin() + static_cast<std::ptrdiff_t>(from),
                                    x.begin() + static_cast<std::ptrdiff_t>(from + kWindow)},
                                   kToneHz));
    }
    double best = 0.0;
    for (std::size_t i = 0; i + 25 <= windows.size(); ++i) {
        double sum = 0.0;
        for (std::size_t j = i; j < i + 25; ++j) {
            sum += windows[j];
        }
        best = std::max(best, sum / 25.0);
    }
    return best;
}

TEST(PhoneToCableTest, ToneFromTheRingReachesTheCableMonitor) {
    testing::PulseServer server;
    testing::TempDir dir;
    net::AudioRing ring(net::AudioRing::kHostCapacityFrames);
    ReceivePipeline pipeline;
    ASSERT_EQ(pipeline.configure(ReceivePipelineConfig{}), PipelineStatus::Ok);
    ASSERT_EQ(pipeline.reset(), PipelineStatus::Ok);
    dsp::VoiceChain chain;
    dsp::VoiceParams params;
    params.gateThresholdDb = -90.0;
    params.effectsOn = 0;
    chain.configure(params);
    playback::Soundboard soundboard;
    MediaStage phone(ring, pipeline, chain, soundboard);
    device::PulseCapture mic;
    MediaStage pc(ring, pipeline, chain, soundboard, &mic);

    device::PulseEndpointEnumerator enumerator;
    device::DeviceManager manager;
    device::PulseRender cable(&device::DeviceManager::cableFill, &manager,
                              device::kStreamPeriodFrames);
    ASSERT_TRUE(manager.configure({&enumerator, &cable, nullptr, &phone, &pc}));
    ASSERT_TRUE(manager.refresh());
    const std::vector<device::CableCandidate> candidates = manager.listCandidates();
    ASSERT_FALSE(candidates.empty());
    ASSERT_TRUE(manager.select(device::cableKeyOf(candidates[0])));
    ASSERT_TRUE(manager.start());
    manager.setVoiceRouting(true);

    const std::string file = (dir.path() / "cable.raw").string();
    auto recorder = testing::PulseClientProcess::record("vellantro_cable.monitor", file);
    ASSERT_TRUE(recorder);
    for (int i = 0; i < 300 && std::filesystem::file_size(file) < 4800; ++i) {
        std::this_thread::sleep_for(10ms);
    }

    // Network stand-in: 10 ms of tone every 10 ms for three seconds; pump every 2 ms.
    std::atomic<bool> stop{false};
    std::thread network([&] {
        std::vector<std::int16_t> block(480);
        std::uint64_t index = 0;
        auto next = std::chrono::steady_clock::now();
        for (int period = 0; period < 300; ++period) {
            for (std::int16_t& s : block) {
                s = static_cast<std::int16_t>(
                    std::lround(kToneLevel * 32767.0 *
                                std::sin(2.0 * std::numbers::pi * kToneHz *
                                         static_cast<double>(index++) / 48000.0)));
            }
            ring.write(block.data(), block.size());
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::thread pump([&] {
        while (!stop.load()) {
            phone.pump();
            std::this_thread::sleep_for(2ms);
        }
    });
    network.join();
    std::this_thread::sleep_for(200ms);
    stop = true;
    pump.join();
    recorder->stop();
    manager.stop();

    const std::vector<float> heard = testing::readFloatFile(file);
    ASSERT_GT(heard.size(), 48000u);
    EXPECT_NEAR(loudestHalfSecond(heard), kToneLevel, 0.06);
    EXPECT_LT(manager.voiceShortfalls(), 5u);
}

}  // namespace
}  // namespace vellantro::audio
