// Device manager states, transitions, event queue and fill callbacks against in-process
// collaborators. The enumerator is a fake because a device tree with container ids and
// parent nodes cannot be produced on the test machines.
#include "device/device_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/realtime_probe.h"

namespace vellantro::device {
namespace {

// The tests run DeviceManager on one thread against fakes whose public fields a test sets before a
// call and reads after it. A run goes through configure, refresh, select and start; device changes
// are then made in the fake enumerator's list, announced with onDeviceEvent and acted on by the
// next tick. The two static fill callbacks are called directly: cableFill takes samples from the
// chosen voice and passes them to the cable and the monitor's ring, and monitorFill plays that
// ring. Sample values tell the sources apart, and counters in the fakes tell a restart or a new
// listing from no reaction.
const ContainerId kCable{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const ContainerId kSpeakers{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

EndpointInfo endpoint(EndpointFlow flow, std::u16string id, std::string name, ContainerId c,
                      bool isDefault = false) {
    EndpointInfo e;
    e.flow = flow;
    e.id = std::move(id);
    e.name = std::move(name);
    e.containerId = c;
    e.isDefault = isDefault;
    e.active = true;
    return e;
}

// Hands out a copy of the list, so an edit reaches the manager only with its next listing. The
// counter tells whether an event caused one.
class FakeEnumerator : public EndpointEnumerator {
  public:
    std::vector<EndpointInfo> listEndpoints() override {
        ++listings;
        return endpoints;
    }
    std::vector<EndpointInfo> endpoints;
    int listings = 0;
};

// A stream with separate open and start steps. Opening twice is refused, so the manager has to
// close a stream before it opens another, and closing also stops it.
class FakeBackend : public RenderBackend {
  public:
    bool open(std::u16string_view id) override {
        opens.emplace_back(id);
        if (isOpen_ || id == refusedId) {
            return false;
        }
        isOpen_ = true;
        openId = std::u16string(id);
        return true;
    }
    bool start() override {
        if (!isOpen_ || failStart) {
            return false;
        }
        // Counts changes from stopped to started; starting a running stream succeeds but leaves
        // the count, so a test can tell a real restart from a repeated call.
        if (!started_) {
            ++starts;
        }
        started_ = true;
        return true;
    }
    void stop() override { started_ = false; }
    void close() override {
        started_ = false;
        isOpen_ = false;
    }
    bool isOpen() const override { return isOpen_; }
    bool isStarted() const override { return started_; }
    void die() { started_ = false; }  // the device vanished under the stream

    std::vector<std::u16string> opens;
    std::u16string openId;
    std::u16string refusedId;
    bool failStart = false;
    int starts = 0;

  private:
    bool isOpen_ = false;
    bool started_ = false;
};

// Delivers one constant value, so a filled period shows which voice it came from, and at most
// deliver samples per call, to act as a source that runs short.
class FakeVoice : public VoiceInput {
  public:
    bool start() override {
        running = !failStart;
        return running;
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    std::uint64_t read(std::span<float> out) override {
        // Samples past n keep what the caller had in them, so silence there has to be written by
        // the manager.
        const std::uint64_t n = std::min<std::uint64_t>(deliver, out.size());
        for (std::uint64_t i = 0; i < n; ++i) {
            out[i] = value;
        }
        return n;
    }
    bool running = false;
    bool failStart = false;
    std::uint64_t deliver = 4096;
    float value = 0.25f;
};

// The PC microphone's stream: records only from endpoints that are plugged in.
class FakeCapture : public CaptureBackend {
  public:
    void useEndpoint(std::u16string_view id) override { endpoint = std::u16string(id); }
    bool failed() const override { return dead; }
    bool start() override {
        // Success depends on plugged and not on the enumerator's list, so a listed microphone can
        // still fail to start.
        running = std::find(plugged.begin(), plugged.end(), endpoint) != plugged.end();
        // A start attempt clears the failure, even one that finds nothing plugged in; from then on
        // running alone says that it does not record.
        dead = false;
        ++starts;
        return running;
    }
    void stop() override { running = dead = false; }
    bool isRunning() const override { return running; }
    std::uint64_t read(std::span<float> out) override {
        std::fill(out.begin(), out.end(), 0.5f);
        return out.size();
    }
    std::vector<std::u16string> plugged{u"mic", u"headset"};
    std::u16string endpoint;
    bool running = false;
    bool dead = false;
    int starts = 0;
};

class DeviceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests reach speakers, cable-out and mic as entries 1, 2 and 3, so new entries belong at
        // the end. Speakers and microphone share a container and make up a second, plain
        // candidate.
        enumerator.endpoints = {
            endpoint(EndpointFlow::Render, u"cable-in", "CABLE Input", kCable),
            endpoint(EndpointFlow::Render, u"speakers", "Speakers", kSpeakers, true),
            endpoint(EndpointFlow::Capture, u"cable-out", "CABLE Output", kCable),
            endpoint(EndpointFlow::Capture, u"mic", "Microphone", kSpeakers, true),
        };
        ASSERT_TRUE(manager.configure({&enumerator, &cable, &monitor, &phone, &pc}));
    }

    // The host's start-up: list, bind the first cable, start, route the voice.
    void startRunning(bool voice = true) {
        ASSERT_TRUE(manager.refresh());
        const std::vector<CableCandidate> candidates = manager.listCandidates();
        ASSERT_FALSE(candidates.empty());
        // The cable comes first although the speakers and the microphone pair up too: with one
        // endpoint each way and a cable name it scores 3 against 1.
        ASSERT_TRUE(manager.select(cableKeyOf(candidates.front())));
        ASSERT_TRUE(manager.start());
        manager.setVoiceRouting(voice);
    }

    void removeCableCapture() {
        // The list changes before the event is posted, since tick reads the list anew in response;
        // the manager does not react until a test calls tick.
        std::erase_if(enumerator.endpoints,
                      [](const EndpointInfo& e) { return e.id == u"cable-out"; });
        manager.onDeviceEvent(DeviceEventKind::Removed, u"cable-out");
    }

    std::vector<float> fill(std::size_t n) {
        // Filled with 7, a value that no voice here produces, so samples that cableFill leaves
        // alone can be told from the zeros it writes.
        std::vector<float> out(n, 7.0f);
        DeviceManager::cableFill(&manager, out);
        return out;
    }

    FakeEnumerator enumerator;
    FakeBackend cable;
    FakeBackend monitor;
    FakeVoice phone;
    FakeVoice pc;
    // Declared last so that it is destroyed first, while the fakes it stops still exist.
    DeviceManager manager;
};

// A refused configure leaves the manager unconfigured and open to another attempt; a successful
// one cannot be repeated. The monitor backend may be null, and then monitoring is refused even
// with speakers listed.
TEST(DeviceManagerConfigureTest, NeedsEveryRequiredCollaboratorOnce) {
    FakeEnumerator e;
    FakeBackend c;
    FakeVoice p, q;
    DeviceManager m;
    EXPECT_FALSE(m.configure({&e, nullptr, nullptr, &p, &q}));
    EXPECT_FALSE(m.configure({&e, &c, nullptr, nullptr, &q}));
    EXPECT_EQ(m.state(), DeviceState::Unconfigured);
    EXPECT_FALSE(m.refresh());
    ASSERT_TRUE(m.configure({&e, &c, nullptr, &p, &q}));
    EXPECT_EQ(m.state(), DeviceState::NoCable);
    EXPECT_TRUE(m.needsCable());
    EXPECT_FALSE(m.configure({&e, &c, nullptr, &p, &q}));
    e.endpoints = {endpoint(EndpointFlow::Render, u"r", "Cable Input", kCable),
                   endpoint(EndpointFlow::Capture, u"c", "Cable Output", kCable),
                   endpoint(EndpointFlow::Render, u"s", "Speakers", kSpeakers)};
    ASSERT_TRUE(m.refresh());
    ASSERT_TRUE(m.select(CableKey{"", kCable}));
    EXPECT_FALSE(m.setMonitoring(true)) << "no monitor backend";
}

TEST_F(DeviceManagerTest, StartUpBindsOnlyWhatTheUserOrHostChose) {
    ASSERT_TRUE(manager.refresh());
    EXPECT_EQ(manager.state(), DeviceState::NoCable) << "a listed cable is not bound by itself";
    EXPECT_FALSE(manager.start());
    EXPECT_FALSE(manager.select(CableKey{"", kMachineContainerId}));
    ASSERT_TRUE(manager.select(CableKey{"", kCable}));
    EXPECT_EQ(manager.state(), DeviceState::Ready);
    EXPECT_EQ(manager.monitorEndpoint()->id, u"speakers");
    ASSERT_TRUE(manager.start());
    EXPECT_EQ(manager.state(), DeviceState::RunningSilent);
    EXPECT_EQ(cable.openId, u"cable-in");
    // The chosen voice runs from the start of the cable, not from the moment it is routed; routing
    // decides only whether its samples are used.
    EXPECT_TRUE(phone.running);
    EXPECT_FALSE(pc.running);
    EXPECT_EQ(fill(480), std::vector<float>(480, 0.0f)) << "silence until voice is routed";
    EXPECT_FALSE(manager.start()) << "already running";
    manager.setVoiceRouting(true);
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
    EXPECT_EQ(fill(480), std::vector<float>(480, 0.25f));
    manager.setVoiceRouting(false);
    EXPECT_EQ(manager.state(), DeviceState::RunningSilent);
    const DeviceStatus s = manager.status();
    EXPECT_TRUE(s.cableBound);
    EXPECT_FALSE(s.needsCable);
}

TEST_F(DeviceManagerTest, FailedStartsLeaveReadyWithNothingOpen) {
    ASSERT_TRUE(manager.refresh());
    ASSERT_TRUE(manager.select(CableKey{"", kCable}));
    // Each side fails in turn, and the cable must end up closed both times, since a backend left
    // open would refuse the next attempt.
    phone.failStart = true;
    EXPECT_FALSE(manager.start());
    EXPECT_EQ(manager.state(), DeviceState::Ready);
    EXPECT_FALSE(cable.isOpen());
    phone.failStart = false;
    cable.failStart = true;
    EXPECT_FALSE(manager.start());
    EXPECT_FALSE(cable.isOpen());
}

TEST_F(DeviceManagerTest, OpensAnotherRenderEndpointOfTheSameDevice) {
    // A second render endpoint lowers the cable's score from 3 to 2, still above the 1 of speakers
    // and microphone, so startRunning picks it as before.
    enumerator.endpoints.insert(
        enumerator.endpoints.begin() + 1,
        endpoint(EndpointFlow::Render, u"cable-in-2", "CABLE In 16ch", kCable));
    cable.refusedId = u"cable-in";
    startRunning();
    EXPECT_EQ(cable.openId, u"cable-in-2");
    EXPECT_EQ(manager.boundCable()->render.id, u"cable-in-2");
}

TEST_F(DeviceManagerTest, CableRemovalSuspendsAndReturnResumesWithSameRouting) {
    startRunning(true);
    ASSERT_TRUE(manager.setMonitoring(true));
    EXPECT_TRUE(monitor.isStarted());
    removeCableCapture();
    EXPECT_EQ(manager.tick(), 1u);
    EXPECT_EQ(manager.state(), DeviceState::Suspended);
    EXPECT_FALSE(cable.isOpen());
    EXPECT_FALSE(monitor.isOpen());
    EXPECT_FALSE(phone.running);
    // The sevens survive: a suspended manager writes nothing, unlike the unrouted voice, for which
    // it writes zeros.
    EXPECT_EQ(fill(480), std::vector<float>(480, 7.0f)) << "Off: the stream fills silence";

    enumerator.endpoints.push_back(
        endpoint(EndpointFlow::Capture, u"cable-out", "CABLE Output", kCable));
    manager.onDeviceEvent(DeviceEventKind::Added, u"cable-out");
    EXPECT_EQ(manager.tick(), 1u);
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
    EXPECT_TRUE(cable.isStarted());
    EXPECT_TRUE(monitor.isStarted());
    EXPECT_TRUE(manager.monitorRequested());
    EXPECT_EQ(fill(480), std::vector<float>(480, 0.25f));
}

TEST_F(DeviceManagerTest, DeadCableStreamIsRestartedWhenTheCableIsListedAgain) {
    startRunning(true);
    const int starts = cable.starts;
    cable.die();  // removed and re-added before the main loop ticked
    // The list is unchanged at the next tick, so it alone shows nothing wrong; the stopped stream
    // is what calls for a restart.
    manager.onDeviceEvent(DeviceEventKind::Removed, u"cable-out");
    manager.onDeviceEvent(DeviceEventKind::Added, u"cable-out");
    EXPECT_EQ(manager.tick(), 2u);
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
    EXPECT_TRUE(cable.isStarted());
    EXPECT_EQ(cable.starts, starts + 1);
    EXPECT_EQ(fill(4)[0], 0.25f);

    cable.die();
    cable.failStart = true;
    manager.onDeviceEvent(DeviceEventKind::Added, u"cable-out");
    manager.tick();
    EXPECT_EQ(manager.state(), DeviceState::Suspended) << "waits for the next event";
    cable.failStart = false;
    manager.onDeviceEvent(DeviceEventKind::Added, u"cable-out");
    manager.tick();
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
}

TEST_F(DeviceManagerTest, EventsAboutOtherDevicesAreIgnoredWhileBound) {
    startRunning();
    const int before = enumerator.listings;
    manager.onDeviceEvent(DeviceEventKind::Added, u"usb-headset");
    manager.onDeviceEvent(DeviceEventKind::Deactivated, u"speakers");
    // tick returns the number of events it took, relevant or not. Neither id belongs to the bound
    // cable and no monitor is requested, so no new listing is needed.
    EXPECT_EQ(manager.tick(), 2u);
    EXPECT_EQ(enumerator.listings, before);
    EXPECT_EQ(manager.tick(), 0u);
}

TEST_F(DeviceManagerTest, DefaultChangeRechoosesMonitorButDoesNotMoveIt) {
    startRunning();
    ASSERT_TRUE(manager.setMonitoring(true));
    enumerator.endpoints[1].isDefault = false;
    enumerator.endpoints.push_back(
        endpoint(EndpointFlow::Render, u"headphones", "Headphones", kSpeakers, true));
    manager.onDeviceEvent(DeviceEventKind::DefaultChanged, u"headphones");
    manager.tick();
    // The choice follows the new default while the running stream stays on the speakers; a second
    // entry in opens would mean that it had been reopened.
    EXPECT_EQ(manager.monitorEndpoint()->id, u"headphones");
    EXPECT_EQ(monitor.openId, u"speakers");
    EXPECT_EQ(monitor.opens.size(), 1u);
}

TEST_F(DeviceManagerTest, OverflowAndLongIdsStillCauseAReaction) {
    startRunning();
    removeCableCapture();  // the relevant event is the one that gets dropped
    // With the removal before them these make 65 events, and tick below hands back 64. A dropped
    // event may be one that matters, so dropping has to lead to a listing as well.
    for (int i = 0; i < 64; ++i) {
        manager.onDeviceEvent(DeviceEventKind::Added, u"elsewhere");
    }
    std::erase_if(enumerator.endpoints, [](const EndpointInfo& e) { return e.id == u"cable-in"; });
    EXPECT_EQ(manager.tick(), 64u);
    EXPECT_EQ(manager.state(), DeviceState::Suspended) << "65th event dropped but reacted to";

    FakeBackend c;
    FakeVoice p, q;
    DeviceManager other;  // declared last: it stops its collaborators when destroyed
    ASSERT_TRUE(other.configure({&enumerator, &c, nullptr, &p, &q}));
    enumerator.endpoints = {endpoint(EndpointFlow::Render, u"r", "Cable Input", kCable),
                            endpoint(EndpointFlow::Capture, u"c", "Cable Output", kCable)};
    ASSERT_TRUE(other.refresh());
    ASSERT_TRUE(other.select(CableKey{"", kCable}));
    const int before = enumerator.listings;
    // An id longer than an event can hold cannot be compared with the bound endpoints, so it
    // counts as possibly relevant. For a short unknown id the listing count would stay the same.
    const std::u16string longId(300, u'x');
    other.onDeviceEvent(DeviceEventKind::Added, longId);
    EXPECT_EQ(other.tick(), 1u);
    EXPECT_EQ(enumerator.listings, before + 1) << "a cut id forces a listing";
}

TEST_F(DeviceManagerTest, ReleaseAndSwitchTo) {
    EXPECT_FALSE(manager.cableReadsVoice()) << "no cable: the main loop serves the queues";
    startRunning();
    EXPECT_TRUE(manager.cableReadsVoice());
    manager.setVoiceRouting(false);
    EXPECT_FALSE(manager.cableReadsVoice()) << "silence: the voice is not read";
    manager.setVoiceRouting(true);
    // opens counts attempts, so an unchanged size shows that the stream was neither closed and
    // reopened nor tried again.
    const int opens = static_cast<int>(cable.opens.size());
    EXPECT_TRUE(manager.switchTo(CableKey{"", kCable}));
    EXPECT_EQ(static_cast<int>(cable.opens.size()), opens) << "running cable is not restarted";

    EXPECT_TRUE(manager.release());
    EXPECT_TRUE(manager.release());
    EXPECT_EQ(manager.state(), DeviceState::Released);
    EXPECT_FALSE(manager.cableReadsVoice());
    EXPECT_FALSE(cable.isOpen());
    EXPECT_FALSE(manager.start());
    const int listings = enumerator.listings;
    manager.onDeviceEvent(DeviceEventKind::Removed, u"");
    EXPECT_EQ(manager.tick(), 1u);
    EXPECT_EQ(enumerator.listings, listings);
    EXPECT_EQ(manager.state(), DeviceState::Released);

    // The key takes the parent id first. switchTo binds and starts in one call, also from
    // Released, and the voice routing set earlier is still in force, so the state is RunningVoice
    // at once.
    ASSERT_TRUE(manager.switchTo(manager.boundCable() ? CableKey{manager.boundCable()->parentId,
                                                                 manager.boundCable()->containerId}
                                                      : CableKey{}));
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
    EXPECT_TRUE(cable.isStarted());
    EXPECT_FALSE(manager.switchTo(CableKey{"gone", {}}));
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice) << "an unknown key changes nothing";
}

TEST_F(DeviceManagerTest, InputSourceSwitching) {
    ASSERT_TRUE(manager.refresh());
    ASSERT_TRUE(manager.select(CableKey{"", kCable}));
    EXPECT_TRUE(manager.setInputSource(InputSource::Pc));
    EXPECT_FALSE(pc.running) << "in Ready only the choice is recorded";
    ASSERT_TRUE(manager.start());
    manager.setVoiceRouting(true);
    EXPECT_TRUE(pc.running);
    const int starts = cable.starts;
    EXPECT_TRUE(manager.setInputSource(InputSource::Pc));
    EXPECT_EQ(cable.starts, starts) << "same source touches nothing";

    // Both voices start out with 0.25; changing this one makes the 0.25 below proof that the phone
    // is heard.
    pc.value = 0.5f;
    ASSERT_TRUE(manager.setInputSource(InputSource::Phone));
    EXPECT_TRUE(phone.running);
    EXPECT_FALSE(pc.running);
    EXPECT_EQ(fill(4)[0], 0.25f);

    // A source that does not start: the previous one is put back and the cable plays on.
    pc.failStart = true;
    EXPECT_FALSE(manager.setInputSource(InputSource::Pc));
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice);
    EXPECT_TRUE(cable.isStarted());
    EXPECT_EQ(manager.inputSource(), InputSource::Phone);
    EXPECT_TRUE(phone.running);
    // Set when a failed switch has put the old source back, and cleared by the next switch that
    // succeeds.
    EXPECT_TRUE(manager.status().inputRestored);
    EXPECT_EQ(fill(4)[0], 0.25f);
    pc.failStart = false;
    EXPECT_TRUE(manager.setInputSource(InputSource::Pc));
    EXPECT_FALSE(manager.status().inputRestored);

    // Neither starts: the cable is stopped, and the next tick tries it again.
    pc.failStart = true;
    phone.failStart = true;
    // The source is Pc here. The phone fails, then putting Pc back fails too, which leaves no
    // voice for the cable.
    EXPECT_FALSE(manager.setInputSource(InputSource::Phone));
    EXPECT_FALSE(cable.isStarted());
    EXPECT_FALSE(manager.status().inputRestored);
    phone.failStart = false;
    pc.failStart = false;
    // No event is posted, so the retry comes from the tick itself, and it uses the old source
    // because the failed switch did not change the choice.
    manager.tick();
    EXPECT_TRUE(cable.isStarted());
    EXPECT_EQ(manager.inputSource(), InputSource::Pc);
}

TEST_F(DeviceManagerTest, MonitorRulesAndVolume) {
    ASSERT_TRUE(manager.refresh());
    EXPECT_FALSE(manager.setMonitoring(true)) << "no monitor endpoint without a cable";
    ASSERT_TRUE(manager.select(CableKey{"", kCable}));
    EXPECT_TRUE(manager.setMonitoring(true));
    EXPECT_FALSE(monitor.isOpen()) << "starts with the cable";
    monitor.failStart = true;
    ASSERT_TRUE(manager.start());
    EXPECT_TRUE(manager.monitorRequested()) << "a monitor that cannot start stays requested";
    EXPECT_FALSE(manager.status().monitorRunning);
    EXPECT_EQ(manager.status().monitorIssue, MonitorIssue::WaitingForDevice);
    EXPECT_FALSE(manager.setMonitoring(true)) << "and setMonitoring fails while running";
    monitor.failStart = false;
    EXPECT_TRUE(manager.setMonitoring(true));
    EXPECT_TRUE(manager.setMonitoring(false));
    EXPECT_FALSE(monitor.isOpen());

    struct Row {
        float in;
        float stored;
    };
    // Values are limited to 0..1, and the stored value is returned. NaN needs a rule of its own
    // because it fails every ordered comparison, so an ordinary clamp would let it through; here
    // it becomes 0.
    for (const Row row : {Row{1.5f, 1.0f}, Row{-0.2f, 0.0f},
                          Row{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Row{0.3f, 0.3f}}) {
        EXPECT_EQ(manager.setMonitorVolume(row.in), row.stored);
        EXPECT_EQ(manager.monitorVolume(), row.stored);
    }
}

TEST_F(DeviceManagerTest, MonitorWaitsForItsOutputAndRestartsWhenItReturns) {
    startRunning();
    ASSERT_TRUE(manager.setMonitoring(true));
    ASSERT_TRUE(monitor.isStarted());

    // The speakers are unplugged: the stream dies with them and the state says so.
    monitor.die();
    // This leaves the cable as the only render endpoint, hence OnlyCable below; WaitingForDevice
    // is for an output that is listed but does not start.
    std::erase_if(enumerator.endpoints, [](const EndpointInfo& e) { return e.id == u"speakers"; });
    manager.onDeviceEvent(DeviceEventKind::Removed, u"speakers");
    manager.tick();
    EXPECT_EQ(manager.state(), DeviceState::RunningVoice) << "the cable plays on";
    EXPECT_TRUE(manager.monitorRequested());
    EXPECT_FALSE(manager.status().monitorRunning);
    EXPECT_EQ(manager.status().monitorIssue, MonitorIssue::OnlyCable);

    enumerator.endpoints.push_back(
        endpoint(EndpointFlow::Render, u"speakers", "Speakers", kSpeakers, true));
    manager.onDeviceEvent(DeviceEventKind::Added, u"speakers");
    manager.tick();
    EXPECT_TRUE(monitor.isStarted());
    EXPECT_TRUE(manager.status().monitorRunning);
    EXPECT_EQ(manager.status().monitorIssue, MonitorIssue::None);

    // A stream that dies with its device still listed is noticed without any event.
    monitor.die();
    monitor.failStart = true;
    manager.tick();
    EXPECT_EQ(manager.status().monitorIssue, MonitorIssue::WaitingForDevice);
    const int listings = enumerator.listings;
    manager.tick();
    EXPECT_EQ(enumerator.listings, listings) << "no listing per tick while it waits";
    monitor.failStart = false;
    // The event names none of the listed endpoints. While the monitor waits it is still worth a
    // try, whereas with no monitor requested an unrelated arrival is ignored.
    manager.onDeviceEvent(DeviceEventKind::Added, u"usb-headphones");
    manager.tick();
    EXPECT_TRUE(manager.status().monitorRunning) << "any arrival is tried";

    // Only the cable to play into: refused, remembered, and started once an output is back.
    EXPECT_TRUE(manager.setMonitoring(false));
    std::erase_if(enumerator.endpoints, [](const EndpointInfo& e) { return e.id == u"speakers"; });
    ASSERT_TRUE(manager.refresh());
    EXPECT_FALSE(manager.setMonitoring(true));
    EXPECT_EQ(manager.status().monitorIssue, MonitorIssue::OnlyCable);
    EXPECT_FALSE(monitor.isOpen());
}

TEST_F(DeviceManagerTest, MicrophoneNeverRecordsTheCableAndFollowsItsDevice) {
    FakeCapture mic;
    DeviceManager m;
    // The cable's capture side is the system's default recording device.
    enumerator.endpoints[2].isDefault = true;
    enumerator.endpoints[3].isDefault = false;
    enumerator.endpoints.push_back(
        endpoint(EndpointFlow::Capture, u"headset", "Headset", kSpeakers, false));
    // The same object is given twice: as the PC voice it delivers samples, and as the microphone
    // it is told which endpoint to record.
    DeviceManagerConfig config{&enumerator, &cable, &monitor, &phone, &mic};
    config.microphone = &mic;
    ASSERT_TRUE(m.configure(config));
    ASSERT_TRUE(m.refresh());
    ASSERT_TRUE(m.select(CableKey{"", kCable}));
    ASSERT_TRUE(m.setInputSource(InputSource::Pc));
    m.setVoiceRouting(true);
    ASSERT_TRUE(m.start());
    EXPECT_EQ(mic.endpoint, u"mic") << "the cable's own output is never opened";
    EXPECT_EQ(m.status().microphoneChoice, MicrophoneChoice::DefaultIsCable);
    EXPECT_EQ(m.status().microphoneName, "Microphone");
    const std::vector<EndpointInfo> offered = m.listMicrophones();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, u"mic");

    // The user's choice moves the running microphone at once.
    ASSERT_TRUE(m.setPreferredMicrophone(u"headset"));
    EXPECT_EQ(mic.endpoint, u"headset");
    EXPECT_TRUE(mic.running);
    EXPECT_EQ(m.status().microphoneChoice, MicrophoneChoice::Preferred);

    // Unplugged: its stream dies; the next microphone takes over, and the chosen one
    // comes back when it is plugged in again.
    mic.dead = true;
    // dead makes the failure visible, and leaving headset out of plugged keeps it from starting
    // again. No event is posted, so tick must notice the dead stream by itself.
    mic.plugged = {u"mic"};
    std::erase_if(enumerator.endpoints, [](const EndpointInfo& e) { return e.id == u"headset"; });
    m.tick();
    EXPECT_EQ(mic.endpoint, u"mic");
    EXPECT_TRUE(mic.running);
    EXPECT_FALSE(m.status().microphoneWaiting);

    mic.plugged = {u"mic", u"headset"};
    enumerator.endpoints.push_back(
        endpoint(EndpointFlow::Capture, u"headset", "Headset", kSpeakers, false));
    m.onDeviceEvent(DeviceEventKind::Added, u"headset");
    m.tick();
    // The preference was kept while the headset was away, so its return moves the stream back from
    // a microphone that was still working.
    EXPECT_EQ(mic.endpoint, u"headset");
    EXPECT_TRUE(mic.running);

    // Nothing to record from: the stream waits, silent, and says so.
    mic.dead = true;
    // Both microphones are still listed, yet none can start, so the attempts have to end in
    // waiting and not in a changed state: the cable goes on without the voice.
    mic.plugged.clear();
    m.tick();
    EXPECT_TRUE(m.status().microphoneWaiting);
    EXPECT_EQ(m.state(), DeviceState::RunningVoice);
    mic.plugged = {u"headset"};
    m.onDeviceEvent(DeviceEventKind::Added, u"headset");
    m.tick();
    EXPECT_FALSE(m.status().microphoneWaiting);
    EXPECT_TRUE(mic.running);
    m.stop();
}

TEST_F(DeviceManagerTest, StopIsFinal) {
    startRunning();
    // Still queued when stop is called; the tick further down returns 0, so neither this event nor
    // the later one is handled after the end.
    manager.onDeviceEvent(DeviceEventKind::Removed, u"cable-out");
    manager.stop();
    EXPECT_EQ(manager.state(), DeviceState::Stopped);
    EXPECT_FALSE(cable.isOpen());
    EXPECT_FALSE(phone.running);
    EXPECT_FALSE(manager.refresh());
    EXPECT_FALSE(manager.select(CableKey{"", kCable}));
    EXPECT_FALSE(manager.start());
    EXPECT_FALSE(manager.switchTo(CableKey{"", kCable}));
    EXPECT_FALSE(manager.release());
    EXPECT_FALSE(manager.setInputSource(InputSource::Pc));
    EXPECT_FALSE(manager.setMonitoring(true));
    manager.onDeviceEvent(DeviceEventKind::Removed, u"cable-out");
    EXPECT_EQ(manager.tick(), 0u);
    EXPECT_EQ(manager.setMonitorVolume(0.5f), 0.5f) << "accessors work in every state";
}

TEST_F(DeviceManagerTest, CableFillCountsShortfalls) {
    startRunning(true);
    // The phone gives 300 of 480 samples, so the manager writes 180 zeros after them and counts
    // one shortfall for the period, not one per sample.
    phone.deliver = 300;
    const std::vector<float> out = fill(480);
    EXPECT_EQ(out[299], 0.25f);
    EXPECT_EQ(std::vector<float>(out.begin() + 300, out.end()), std::vector<float>(180, 0.0f));
    EXPECT_EQ(manager.voiceShortfalls(), 1u);
    phone.deliver = 480;
    fill(480);
    EXPECT_EQ(manager.voiceShortfalls(), 1u);
    std::vector<float> empty;
    EXPECT_EQ(DeviceManager::cableFill(&manager, empty), 0u);
}

TEST_F(DeviceManagerTest, MonitorRingPlaysSilenceWhenShortAndTrimsAStall) {
    startRunning(true);
    ASSERT_TRUE(manager.setMonitoring(true));
    manager.setMonitorVolume(0.5f);
    std::vector<float> out(480, 9.0f);
    EXPECT_EQ(DeviceManager::monitorFill(&manager, out), 480u);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f)) << "empty ring: silence";

    std::vector<float> cableOut(4096);
    for (int i = 0; i < 4; ++i) {
        DeviceManager::cableFill(&manager, cableOut);  // 16384 samples: ring full
    }
    // With the ring full these samples reach the cable but not the monitor. The 0.125 expected
    // later is half of 0.25, whereas 0.75 would show up as 0.375.
    phone.value = 0.75f;
    DeviceManager::cableFill(&manager, cableOut);
    EXPECT_EQ(cableOut[0], 0.75f) << "a full ring does not hold up the cable";

    // The stalled monitor skips to the newest 25 ms instead of lagging 341 ms behind.
    for (int i = 0; i < 2; ++i) {
        DeviceManager::monitorFill(&manager, out);
        EXPECT_EQ(out, std::vector<float>(480, 0.125f)) << "0.25 at half volume";
    }
    // 25 ms at 48 kHz are 1200 samples. Two periods took 960, and the 240 left cannot fill 480, so
    // the whole period is silent and not just its second half.
    DeviceManager::monitorFill(&manager, out);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f)) << "what is left is short: silence";

    manager.setMonitorVolume(0.0f);
    std::vector<float> period(480);
    DeviceManager::cableFill(&manager, period);
    DeviceManager::monitorFill(&manager, out);
    EXPECT_EQ(out[0], 0.0f);
    manager.setMonitorVolume(1.0f);
    DeviceManager::monitorFill(&manager, out);
    EXPECT_EQ(out[0], 0.0f) << "volume 0 still consumed the ring";
}

// Counts its samples into the cable, so the monitor's output tells which cable sample
// it plays.
constexpr std::uint64_t kCounterWrap = 1u << 24;  // exact in a float
class CountingVoice : public VoiceInput {
  public:
    bool start() override { return true; }
    void stop() override {}
    bool isRunning() const override { return true; }
    std::uint64_t read(std::span<float> out) override {
        for (float& s : out) {
            // Counting starts at 1, because 0 in the monitor's output stands for silence. Ten
            // minutes at 48 kHz are 28.8 million samples, so the count passes its limit of about
            // 16.8 million and starts over once.
            s = static_cast<float>(++produced % kCounterWrap);  // exact in a float
        }
        return out.size();
    }
    std::uint64_t produced = 0;
};

// The cable and the monitor on two clocks for ten simulated minutes, callbacks
// jittered by up to 4 ms: the monitor's delay stays bounded and, after the first
// seconds, it never runs dry.
TEST(MonitorDriftTest, DelayStaysBoundedBetweenTwoClocks) {
    constexpr double kPeriodSeconds = 480.0 / 48000.0;
    constexpr double kSimulatedSeconds = 600.0;
    constexpr double kWarmUpSeconds = 5.0;
    // At 1000 ppm the clocks part by 48 samples a second, 28800 in ten minutes, which is more than
    // the 16384 the ring holds. Without correction it would run over or dry.
    for (const double offsetPpm : {-1000.0, -100.0, 0.0, 100.0, 1000.0}) {
        FakeEnumerator enumerator;
        enumerator.endpoints = {
            endpoint(EndpointFlow::Render, u"cable-in", "CABLE Input", kCable),
            endpoint(EndpointFlow::Capture, u"cable-out", "CABLE Output", kCable),
            endpoint(EndpointFlow::Render, u"speakers", "Speakers", kSpeakers, true)};
        FakeBackend cable, monitor;
        CountingVoice phone, pc;
        DeviceManager manager;
        ASSERT_TRUE(manager.configure({&enumerator, &cable, &monitor, &phone, &pc}));
        ASSERT_TRUE(manager.refresh());
        ASSERT_TRUE(manager.select(CableKey{"", kCable}));
        manager.setVoiceRouting(true);
        ASSERT_TRUE(manager.start());
        ASSERT_TRUE(manager.setMonitoring(true));

        // A positive offset makes the cable's clock fast: +1000 ppm shortens its period from 10 ms
        // to about 9.99 ms, while the monitor keeps 10 ms.
        const double cablePeriod = kPeriodSeconds / (1.0 + offsetPpm * 1e-6);
        std::uint32_t noise = 12345;
        auto jitter = [&noise] {
            noise = noise * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after few steps, so they are shifted out;
            // the remainder, 0 to 3999, counts microseconds.
            return (noise >> 8) % 4000 * 1e-6;  // 0..4 ms late
        };
        std::vector<float> period(480);
        std::uint64_t cableCalls = 0, monitorCalls = 0, dry = 0;
        std::uint64_t worstDelay = 0;
        double cableAt = jitter();
        double monitorAt = jitter();
        while (std::min(cableAt, monitorAt) < kSimulatedSeconds) {
            if (cableAt <= monitorAt) {
                DeviceManager::cableFill(&manager, period);
                // The due time is computed from the number of calls, not from the previous time,
                // so jitter delays one call without adding up over the run.
                cableAt = static_cast<double>(++cableCalls) * cablePeriod + jitter();
                continue;
            }
            DeviceManager::monitorFill(&manager, period);
            const double now = monitorAt;
            monitorAt = static_cast<double>(++monitorCalls) * kPeriodSeconds + jitter();
            if (now < kWarmUpSeconds) {
                continue;
            }
            // The last sample is the newest one in the period, so it serves both as the test for a
            // dry ring and as the measure of the delay.
            if (period[479] == 0.0f) {
                ++dry;
                continue;
            }
            const auto heard = static_cast<std::uint64_t>(period[479]);
            // The distance is taken modulo the wrap: with the producer at 5 and the monitor at
            // 16777210 it is 5 + 16777216 - 16777210 = 11 samples.
            const std::uint64_t delay =
                (phone.produced % kCounterWrap + kCounterWrap - heard) % kCounterWrap;
            worstDelay = std::max(worstDelay, delay);
        }
        std::printf("clock offset %+.0f ppm: worst monitor delay %.1f ms, %llu dry periods\n",
                    offsetPpm, static_cast<double>(worstDelay) / 48.0,
                    static_cast<unsigned long long>(dry));
        EXPECT_LT(worstDelay, 60u * 48u) << offsetPpm << " ppm";
        EXPECT_EQ(dry, 0u) << offsetPpm << " ppm";
        manager.stop();
    }
}

TEST_F(DeviceManagerTest, FillCallbacksAreRealtimeSafe) {
    startRunning(true);
    ASSERT_TRUE(manager.setMonitoring(true));
    std::vector<float> out(480);
    std::vector<float> mon(480);
    const testing::RealtimeReport report = testing::runRealtimeProbe([&] {
        for (int i = 0; i < 100; ++i) {
            DeviceManager::cableFill(&manager, out);
            DeviceManager::monitorFill(&manager, mon);
        }
    });
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
    // Shows that the monitor was playing voice, since a probe over silent periods would leave that
    // path untested.
    EXPECT_EQ(mon[0], 0.25f);
}

}  // namespace
}  // namespace vellantro::device
