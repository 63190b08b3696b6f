// The device manager over real PulseAudio parts: it binds the cable from the listing,
// plays into it, suspends when the cable sink is unloaded and resumes when it returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "device/audio_streams.h"
#include "device/device_manager.h"
#include "device/device_notifications.h"
#include "device/linux/pulse_endpoint_enumerator.h"
#include "device/linux/pulse_render.h"
#include "support/pulse_server.h"

namespace vellantro::device {
namespace {

using namespace std::chrono_literals;

// Stand-in voice: a steady tone, so the test needs no network or voice chain.
class ToneInput : public VoiceInput {
  public:
    bool start() override {
        running_ = true;
        return true;
    }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    // Fills the whole span and reports it full, whether or not start() has run. Each sample moves
    // the phase by 1000/48000 of a turn, so one cycle takes 48 samples; keeping the phase in a
    // member lets the tone run on unbroken from one call to the next.
    std::uint64_t read(std::span<float> out) override {
        for (float& s : out) {
            s = 0.5f * static_cast<float>(std::sin(phase_));
            phase_ += 2.0 * std::numbers::pi * 1000.0 / 48000.0;
        }
        return out.size();
    }

  private:
    bool running_ = false;
    double phase_ = 0.0;
};

// Drives the manager from the test's own thread, checking the state after each tick. 500 passes
// with 10 ms sleeps give it at least 5 s before the wait counts as failed.
bool tickUntil(DeviceManager& manager, DeviceState wanted) {
    for (int i = 0; i < 500; ++i) {
        manager.tick();
        if (manager.state() == wanted) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(CableFollowTest, SuspendsWhenTheCableGoesAndResumesWhenItReturns) {
    // Locals are destroyed in reverse order, so the server outlives everything declared after it,
    // and the manager outlives the two renders that hold its address for their fill callbacks.
    testing::PulseServer server;
    PulseEndpointEnumerator enumerator;
    DeviceManager manager;
    PulseRender cable(&DeviceManager::cableFill, &manager, kStreamPeriodFrames);
    PulseRender monitor(&DeviceManager::monitorFill, &manager, kStreamPeriodFrames);
    ToneInput phone;
    ToneInput pc;
    ASSERT_TRUE(manager.configure({&enumerator, &cable, &monitor, &phone, &pc}));
    ASSERT_TRUE(manager.refresh());
    const std::vector<CableCandidate> candidates = manager.listCandidates();
    ASSERT_FALSE(candidates.empty());
    ASSERT_TRUE(candidates[0].isCable);
    ASSERT_TRUE(manager.select(cableKeyOf(candidates[0])));
    // Set before start(), because the state expected right after it is RunningVoice.
    manager.setVoiceRouting(true);
    ASSERT_TRUE(manager.start());
    ASSERT_TRUE(manager.setMonitoring(true));
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
    EXPECT_EQ(manager.monitorEndpoint()->id, u"vellantro_speakers");
    EXPECT_TRUE(monitor.isStarted());

    DeviceNotifications notifications;
    ASSERT_TRUE(notifications.registerSink(&manager));

    const int module = server.moduleOfSink(testing::PulseServer::kCableSink);
    // A negative index would mean there is no module to unload.
    ASSERT_GE(module, 0);
    ASSERT_TRUE(server.unloadModule(module));
    ASSERT_TRUE(tickUntil(manager, DeviceState::Suspended));
    EXPECT_FALSE(cable.isOpen());
    EXPECT_FALSE(monitor.isOpen());
    EXPECT_FALSE(phone.isRunning());

    // The description matters as much as the sink name: it is what the bound cable's render name
    // is compared with below.
    ASSERT_GE(server.loadModule("module-null-sink sink_name=vellantro_cable format=float32le "
                                "channels=1 rate=48000 "
                                "sink_properties=device.description=VB-Audio-Test-Cable"),
              0);
    // No start() or select() is called again here; ticking alone has to bring the streams and the
    // voice input back.
    ASSERT_TRUE(tickUntil(manager, DeviceState::RunningVoice));
    EXPECT_TRUE(cable.isStarted());
    EXPECT_TRUE(monitor.isStarted()) << "monitoring resumes when it was requested";
    EXPECT_TRUE(phone.isRunning());
    EXPECT_EQ(manager.boundCable()->render.name, "VB-Audio-Test-Cable");

    // Gone and back before the main loop looks: the dead stream is replaced.
    const int again = server.moduleOfSink(testing::PulseServer::kCableSink);
    ASSERT_TRUE(server.unloadModule(again));
    ASSERT_GE(server.loadModule("module-null-sink sink_name=vellantro_cable format=float32le "
                                "channels=1 rate=48000 "
                                "sink_properties=device.description=VB-Audio-Test-Cable"),
              0);
    // No tick runs between the unload and this point, so the manager has had no chance to pass
    // through Suspended in its own loop.
    std::this_thread::sleep_for(300ms);
    bool live = false;
    for (int i = 0; i < 500 && !live; ++i) {
        manager.tick();
        // The state alone proves little, as it may still read RunningVoice from before the unload;
        // the cable stream must be started as well.
        live = manager.state() == DeviceState::RunningVoice && cable.isStarted();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(live);

    notifications.unregister();
    manager.stop();
    EXPECT_FALSE(cable.isOpen());
}

}  // namespace
}  // namespace vellantro::device
