// The device manager's two lock-free paths across real threads: the event queue
// (notification thread → tick) and the monitor ring (cable thread → monitor thread).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/device_manager.h"
#include "support/fake_devices.h"

namespace vellantro::device {
namespace {

const ContainerId kCable{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
const ContainerId kOther{8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

EndpointInfo endpoint(EndpointFlow flow, std::u16string id, ContainerId c) {
    EndpointInfo e;
    e.flow = flow;
    e.id = std::move(id);
    e.name = "Cable";
    e.containerId = c;
    e.active = true;
    return e;
}

class CountingVoice : public VoiceInput {
  public:
    bool start() override { return running_ = true; }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    std::uint64_t read(std::span<float> out) override {
        for (float& s : out) {
            s = static_cast<float>(++counter_);
        }
        return out.size();
    }

  private:
    bool running_ = false;
    std::uint32_t counter_ = 0;
};

struct Running {
    Running() {
        enumerator.endpoints = {endpoint(EndpointFlow::Render, u"cable-in", kCable),
                                endpoint(EndpointFlow::Capture, u"cable-out", kCable),
                                endpoint(EndpointFlow::Render, u"speakers", kOther)};
        EXPECT_TRUE(manager.configure({&enumerator, &cable, &monitor, &phone, &pc}));
        EXPECT_TRUE(manager.refresh());
        EXPECT_TRUE(manager.select(CableKey{"", kCable}));
        manager.setVoiceRouting(true);
        EXPECT_TRUE(manager.start());
    }
    testing::ListedEndpoints enumerator;
    testing::SilentBackend cable;
    testing::SilentBackend monitor;
    CountingVoice phone;
    CountingVoice pc;
    DeviceManager manager;
};

TEST(DeviceManagerConcurrencyTest, EventsFromAnotherThreadAreConsumedOrForceARescan) {
    Running r;
    constexpr int kEvents = 20000;
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        std::u16string id;
        for (int i = 0; i < kEvents; ++i) {
            id.assign(static_cast<std::size_t>(i % 300), static_cast<char16_t>(u'a' + i % 26));
            r.manager.onDeviceEvent(DeviceEventKind::Added, id);
        }
        done = true;
    });
    std::size_t consumed = 0;
    while (!done.load()) {
        consumed += r.manager.tick();
    }
    notifier.join();
    consumed += r.manager.tick();
    EXPECT_LE(consumed, static_cast<std::size_t>(kEvents));
    EXPECT_GT(consumed, 0u);
    EXPECT_EQ(r.manager.state(), DeviceState::RunningVoice) << "the cable is still listed";

    // A removal arriving from the other thread is reacted to.
    r.enumerator.endpoints.erase(r.enumerator.endpoints.begin() + 1);
    std::thread last([&] { r.manager.onDeviceEvent(DeviceEventKind::Removed, u"cable-out"); });
    last.join();
    EXPECT_EQ(r.manager.tick(), 1u);
    EXPECT_EQ(r.manager.state(), DeviceState::Suspended);
}

// Order holds across the threads; the monitor's drift control may repeat one sample
// per period (never more) and skip samples, but never goes back.
TEST(DeviceManagerConcurrencyTest, MonitorHearsCableSamplesInOrder) {
    Running r;
    ASSERT_TRUE(r.manager.setMonitoring(true));
    // 9.6 million samples through the 16384-sample ring: it fills, runs dry and wraps
    // hundreds of times, with the two threads interleaved however the scheduler likes.
    constexpr int kPeriods = 20000;
    std::atomic<bool> monitorListening{false};
    std::atomic<bool> cableDone{false};
    std::thread cableThread([&] {
        // On a busy machine either thread may start long after the other: the cable
        // begins once the monitor listens, so the two always overlap.
        while (!monitorListening.load()) {
            std::this_thread::yield();
        }
        std::vector<float> out(480);
        for (int i = 0; i < kPeriods; ++i) {
            DeviceManager::cableFill(&r.manager, out);
            if (i % 8 == 0) {
                std::this_thread::yield();
            }
        }
        cableDone = true;
    });
    std::uint64_t heard = 0;
    std::uint64_t misordered = 0;
    std::uint64_t repeated = 0;
    std::uint64_t periods = 0;
    float last = 0.0f;
    float firstMisordered = 0.0f;
    std::thread monitorThread([&] {
        std::vector<float> out(512);
        monitorListening = true;
        // After the cable's last period the monitor still hears what the ring holds.
        for (bool drained = false; !drained;) {
            const bool cableFinished = cableDone.load();
            DeviceManager::monitorFill(&r.manager, out);
            bool any = false;
            ++periods;
            for (float s : out) {
                if (s == 0.0f) {
                    continue;  // the ring ran dry: silence
                }
                if (s < last) {
                    firstMisordered = misordered == 0 ? s : firstMisordered;
                    ++misordered;
                }
                repeated += s == last ? 1 : 0;
                last = s;
                any = true;
                ++heard;
            }
            drained = cableFinished && !any;
        }
    });
    cableThread.join();
    monitorThread.join();
    EXPECT_EQ(misordered, 0u) << "first out of order: sample " << firstMisordered;
    EXPECT_LE(repeated, periods);
    EXPECT_GT(heard, 0u);
    EXPECT_LE(heard, static_cast<std::uint64_t>(kPeriods) * 480 + periods);
}

}  // namespace
}  // namespace vellantro::device
