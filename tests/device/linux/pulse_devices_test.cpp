// PulseAudio endpoint listing and device events against a private server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "device/cable_detection.h"
#include "device/device_notifications.h"
#include "device/linux/pulse_endpoint_enumerator.h"
#include "platform/utf8.h"
#include "support/pulse_server.h"

namespace vellantro::device {
namespace {

using testing::PulseServer;

// Endpoint ids are UTF-16 while the server's constants are narrow strings, so lookups convert
// first.
std::u16string u16(const char* s) {
    return platform::utf8ToUtf16(s);
}

// Returns a pointer into the list, good only while that vector lives unchanged, or nullptr when no
// id matches. Because it points at the element itself, a test can also compare the positions of
// two endpoints by subtracting list.data().
const EndpointInfo* findById(const std::vector<EndpointInfo>& list, const std::u16string& id) {
    for (const EndpointInfo& e : list) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// One server is started before the first test of the suite and shared by all of them, so a test
// that changes the server has to put it back.
class PulseDevicesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = new PulseServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static PulseServer* server;
};
PulseServer* PulseDevicesTest::server = nullptr;

TEST_F(PulseDevicesTest, ListsSinksAndSourcesAndGroupsTheCable) {
    PulseEndpointEnumerator enumerator;
    const std::vector<EndpointInfo> list = enumerator.listEndpoints();
    const EndpointInfo* cable = findById(list, u16(PulseServer::kCableSink));
    const EndpointInfo* monitor = findById(list, u16("vellantro_cable.monitor"));
    const EndpointInfo* speakers = findById(list, u16(PulseServer::kSpeakerSink));
    const EndpointInfo* mic = findById(list, u16(PulseServer::kSilentMic));
    const EndpointInfo* virtualMic = findById(list, u16(PulseServer::kVirtualMic));
    // Everything below dereferences these pointers, so a missing endpoint must end the test here.
    ASSERT_TRUE(cable && monitor && speakers && mic && virtualMic);
    EXPECT_EQ(cable->flow, EndpointFlow::Render);
    EXPECT_EQ(cable->name, PulseServer::kCableDescription);
    EXPECT_EQ(monitor->flow, EndpointFlow::Capture);
    // The sink and its monitor share a parent id and the speakers have a different one, which is
    // what lets the two halves of the cable be paired.
    EXPECT_EQ(monitor->parentId, cable->parentId);
    EXPECT_TRUE(monitor->loopback) << "a monitor source records an output";
    EXPECT_FALSE(virtualMic->loopback);
    EXPECT_NE(speakers->parentId, cable->parentId);
    EXPECT_TRUE(speakers->isDefault);
    EXPECT_FALSE(cable->isDefault);
    EXPECT_TRUE(mic->isDefault);
    EXPECT_TRUE(cable->active);
    // Render endpoints come first.
    EXPECT_LT(cable - list.data(), mic - list.data());

    const std::vector<CableCandidate> candidates = findCableCandidates(list);
    ASSERT_FALSE(candidates.empty());
    EXPECT_TRUE(candidates[0].isCable);
    EXPECT_EQ(candidates[0].render.id, cable->id);
    EXPECT_EQ(candidates[0].capture.id, monitor->id);
    EXPECT_EQ(cableScore(candidates[0]), 3);
    // The recognised cable must sort first and be the only one. With a single candidate the loop
    // has nothing to check.
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        EXPECT_FALSE(candidates[i].isCable) << candidates[i].render.name;
    }
    // Goes from candidate to key and back to a binding on the same list, the way a stored choice
    // would be looked up again.
    const std::optional<CableBinding> bound = resolveCable(list, cableKeyOf(candidates[0]));
    ASSERT_TRUE(bound);
    EXPECT_EQ(chooseMonitorEndpoint(list, *bound)->id, speakers->id);
}

TEST_F(PulseDevicesTest, EnumeratorWithoutServerListsNothing) {
    // Points clients at a socket path that does not exist. The shared server keeps running but is
    // not the one addressed, and the override has to be in place before anything connects.
    testing::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/vellantro/native");
    PulseEndpointEnumerator enumerator;
    EXPECT_TRUE(enumerator.listEndpoints().empty());
    DeviceNotifications notifications;
    // Gives registerSink a non-null sink. A null one is refused anyway, so without this the false
    // below would not show that the missing server is the cause.
    struct Nothing : DeviceEventSink {
        void onDeviceEvent(DeviceEventKind, std::u16string_view) override {}
    } sink;
    EXPECT_FALSE(notifications.registerSink(&sink));
}

// Collects events from the notification thread.
class EventLog : public DeviceEventSink {
  public:
    void onDeviceEvent(DeviceEventKind kind, std::u16string_view id) override {
        std::lock_guard lock(mutex_);
        // The id arrives as a view, so it is copied into a string that does not depend on the
        // caller's storage after the call returns.
        events_.emplace_back(kind, std::u16string(id));
        changed_.notify_all();
    }
    bool waitFor(DeviceEventKind kind, const std::u16string& id) {
        std::unique_lock lock(mutex_);
        // The predicate searches the whole history under the lock, before waiting and after each
        // wake-up. An event that came in before this call therefore counts, and the order of
        // arrival does not matter. Events are not removed, so a second wait for the same pair
        // succeeds at once. After 5 seconds without a match the result is false.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& e : events_) {
                if (e.first == kind && e.second == id) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<DeviceEventKind, std::u16string>> events_;
};

TEST_F(PulseDevicesTest, NotificationsReportAddedRemovedAndDefaultChanges) {
    // Declared before the notifications so that it is destroyed after them and outlives the object
    // that calls into it.
    EventLog log;
    DeviceNotifications notifications;
    ASSERT_TRUE(notifications.registerSink(&log));
    // Registering the same sink again reports success, while a null sink is refused.
    EXPECT_TRUE(notifications.registerSink(&log));
    EXPECT_FALSE(DeviceNotifications().registerSink(nullptr));

    // Loading one null sink creates two endpoints, the sink and its monitor source, so two Added
    // events are expected here and two Removed events after the unload.
    const int module = server->loadModule(
        "module-null-sink sink_name=vellantro_extra "
        "sink_properties=device.description=ExtraOutput");
    ASSERT_GE(module, 0);
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Added, u"vellantro_extra"));
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Added, u"vellantro_extra.monitor"));

    ASSERT_EQ(server->pactl("set-default-sink vellantro_extra"), 0);
    EXPECT_TRUE(log.waitFor(DeviceEventKind::DefaultChanged, u"vellantro_extra"));

    ASSERT_TRUE(server->unloadModule(module));
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Removed, u"vellantro_extra"));
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Removed, u"vellantro_extra.monitor"));
    // The removed sink was the default. The speakers are made default again because the listing
    // test on this shared server expects them to be.
    server->pactl(std::string("set-default-sink ") + PulseServer::kSpeakerSink);

    notifications.unregister();
    EXPECT_FALSE(notifications.registered());
}

TEST(PulseRestartTest, NotificationsFollowARestartedServer) {
    // A server of its own, because a restart would disturb the tests that share the suite's
    // server.
    PulseServer own;
    EventLog log;
    DeviceNotifications notifications;
    ASSERT_TRUE(notifications.registerSink(&log));

    own.restart();
    const auto answering = std::chrono::steady_clock::now();
    // An empty id means the event is about no single device. Both events may already be in the log
    // when restart returns, which waitFor allows for.
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Removed, u"")) << "the loss makes the manager list";
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Added, u"")) << "and so does the return";
    const auto back = std::chrono::steady_clock::now() - answering;
    std::printf("notifications back %lld ms after the server answered\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));

    // Subscribed again on the new connection.
    const int module = own.loadModule(
        "module-null-sink sink_name=vellantro_after_restart "
        "sink_properties=device.description=AfterRestart");
    ASSERT_GE(module, 0);
    // An event naming this sink needs a working subscription; the empty-id Added above would not
    // prove that.
    EXPECT_TRUE(log.waitFor(DeviceEventKind::Added, u"vellantro_after_restart"));
    notifications.unregister();
}

}  // namespace
}  // namespace vellantro::device
