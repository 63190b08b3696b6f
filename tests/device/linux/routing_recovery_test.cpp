// Audio routing on a real desk, against a private PulseAudio server with the real
// enumerator, notifications, render and capture streams: no feedback through a default
// microphone that is the cable's monitor, no monitor doubling the cable, monitor and
// microphone back after an unplug, the cable back after a server restart, a failed input
// switch that keeps the voice, and a render buffer that grows after an underrun.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <thread>

#include "device/audio_streams.h"
#include "device/device_manager.h"
#include "device/device_notifications.h"
#include "device/linux/pulse_capture.h"
#include "device/linux/pulse_endpoint_enumerator.h"
#include "device/linux/pulse_render.h"
#include "device/linux/pulse_stream_start.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace vellantro::device {
namespace {

using testing::PulseClientProcess;
using testing::PulseServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr std::size_t kWindowSamples = 4800;  // 100 ms

// Stand-in voice: a steady tone, or an impulse every 200 ms.
class TestVoice : public VoiceInput {
  public:
    enum class Shape : std::uint8_t { Tone, Impulses };
    explicit TestVoice(Shape shape = Shape::Tone) : shape_(shape) {}
    bool start() override { return running_ = !refuse; }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    std::uint64_t read(std::span<float> out) override {
        for (float& s : out) {
            if (shape_ == Shape::Tone) {
                s = 0.5f * static_cast<float>(std::sin(phase_));
                phase_ += 2.0 * std::numbers::pi * kToneHz / 48000.0;
            } else {
                s = count_++ % 9600 == 0 ? 0.9f : 0.0f;
            }
        }
        return out.size();
    }
    bool refuse = false;

  private:
    Shape shape_;
    bool running_ = false;
    double phase_ = 0.0;
    std::uint64_t count_ = 0;
};

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

std::size_t samplesIn(const std::string& file) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::size_t>(bytes / sizeof(float));
}

// Ticks the manager every 10 ms until `done` holds; the time it took, or none after 5 s.
std::optional<std::chrono::milliseconds> tickUntil(DeviceManager& manager,
                                                   const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (Clock::now() - start < 5s) {
        manager.tick();
        if (done()) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Waits (ticking) until the recording holds `samples` more than it does now.
bool recordFor(DeviceManager& manager, const std::string& file, std::size_t samples) {
    const std::size_t target = samplesIn(file) + samples;
    return tickUntil(manager, [&] { return samplesIn(file) >= target; }).has_value();
}

std::string nullSinkArguments(const char* name, const char* description) {
    return std::string("module-null-sink sink_name=") + name +
           " format=float32le channels=1 rate=48000 sink_properties=device.description=" +
           description;
}

// The index of the first loaded module named `name`, or -1.
int moduleIndex(const PulseServer& server, const std::string& name) {
    std::string modules;
    server.pactl("list short modules", &modules);
    const std::size_t at = modules.find("\t" + name);
    if (at == std::string::npos) {
        return -1;
    }
    const std::size_t line = modules.rfind('\n', at);
    return std::atoi(modules.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// One host's audio side over the private server: the real streams, a stand-in phone (a
// tone unless given) and either the real microphone or a stand-in as the PC input.
class Desk {
  public:
    explicit Desk(VoiceInput* pc = nullptr, VoiceInput* phoneInput = nullptr) {
        DeviceManagerConfig config{&enumerator, &cable, &monitor, phoneInput ? phoneInput : &phone,
                                   pc ? pc : &mic};
        config.microphone = pc ? nullptr : &mic;
        EXPECT_TRUE(manager.configure(config));
        EXPECT_TRUE(manager.refresh());
        for (const CableCandidate& candidate : manager.listCandidates()) {
            if (candidate.isCable) {
                EXPECT_TRUE(manager.select(cableKeyOf(candidate)));
                break;
            }
        }
        manager.setVoiceRouting(true);
    }
    ~Desk() {
        notifications.unregister();
        manager.stop();
    }

    // Starts a recorder of `source` and waits until it delivers (an idle null sink holds
    // a new stream back).
    std::unique_ptr<PulseClientProcess> record(const std::string& source, const std::string& file) {
        auto recorder = PulseClientProcess::record(source, file);
        EXPECT_TRUE(recorder && recordFor(manager, file, kWindowSamples)) << source;
        return recorder;
    }

    // Records the cable for a second and returns the tone's typical amplitude in it. A
    // loaded machine may stall the audio server or a test's player for a fifth of a
    // second; the tone must be there, not unbroken.
    double toneOnTheCable(const std::filesystem::path& folder) {
        const std::string file = (folder / "cable.raw").string();
        auto recorder = record("vellantro_cable.monitor", file);
        if (!recorder || !recordFor(manager, file, 10 * kWindowSamples)) {
            return 0.0;
        }
        recorder->stop();
        const std::vector<float> heard = testing::readFloatFile(file);
        return heard.size() < 10 * kWindowSamples ? 0.0
                                                  : testing::steadyToneAmplitude(heard, kToneHz);
    }

    PulseEndpointEnumerator enumerator;
    DeviceManager manager;
    PulseRender cable{&DeviceManager::cableFill, &manager, kStreamPeriodFrames};
    PulseRender monitor{&DeviceManager::monitorFill, &manager, kStreamPeriodFrames};
    TestVoice phone{TestVoice::Shape::Tone};
    PulseCapture mic;
    DeviceNotifications notifications;
};

TEST(RoutingTest, DefaultMicrophoneOnTheCableMonitorNeverFeedsBack) {
    PulseServer server;
    testing::TempDir dir;
    ASSERT_EQ(server.pactl("set-default-source vellantro_cable.monitor"), 0);
    Desk desk;
    ASSERT_TRUE(desk.manager.setInputSource(InputSource::Pc));
    ASSERT_TRUE(desk.manager.start());
    const DeviceStatus status = desk.manager.status();
    EXPECT_EQ(status.microphoneChoice, MicrophoneChoice::DefaultIsCable);
    EXPECT_EQ(status.microphoneName, "Silent Microphone") << "the next real microphone";

    const std::string heardFile = (dir.path() / "cable.raw").string();
    auto recorder = desk.record("vellantro_cable.monitor", heardFile);
    // One 20 ms blip into the cable from another program.
    std::vector<float> blip(960);
    for (std::size_t i = 0; i < blip.size(); ++i) {
        blip[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * i / 48000));
    }
    const std::string blipFile = (dir.path() / "blip.raw").string();
    testing::writeFloatFile(blipFile, blip);
    auto player = PulseClientProcess::play(PulseServer::kCableSink, blipFile);
    ASSERT_TRUE(player);
    ASSERT_TRUE(recordFor(desk.manager, heardFile, 48 * kWindowSamples));
    recorder->stop();

    const std::vector<float> heard = testing::readFloatFile(heardFile);
    std::size_t onset = heard.size();
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) > 0.1f) {
            onset = i;
            break;
        }
    }
    ASSERT_LT(onset, heard.size()) << "the blip reached the cable";
    // From 100 ms after its start the cable is silent again, window after window.
    int loudWindows = 0;
    int windows = 0;
    for (std::size_t from = onset + 2 * kWindowSamples; from + kWindowSamples <= heard.size();
         from += kWindowSamples, ++windows) {
        loudWindows += rms(heard, from, kWindowSamples) > 0.001 ? 1 : 0;  // -60 dB
    }
    std::printf("blip: %d of %d later 100 ms windows above -60 dB\n", loudWindows, windows);
    EXPECT_GT(windows, 10);
    EXPECT_EQ(loudWindows, 0);
}

TEST(RoutingTest, MonitorWithTheCableAsDefaultOutputNeverDoublesTheVoice) {
    PulseServer server;
    testing::TempDir dir;
    ASSERT_EQ(server.pactl(std::string("set-default-sink ") + PulseServer::kCableSink), 0);
    TestVoice impulses(TestVoice::Shape::Impulses);  // the phone: an impulse every 200 ms
    Desk desk(nullptr, &impulses);
    DeviceManager& other = desk.manager;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(other.setMonitoring(true));
    ASSERT_TRUE(other.monitorEndpoint());
    EXPECT_EQ(other.monitorEndpoint()->id, u"vellantro_speakers") << "never the cable itself";

    const std::string heardFile = (dir.path() / "cable.raw").string();
    auto recorder = PulseClientProcess::record("vellantro_cable.monitor", heardFile);
    ASSERT_TRUE(recorder && recordFor(other, heardFile, 30 * kWindowSamples));
    recorder->stop();
    const std::vector<float> heard = testing::readFloatFile(heardFile);
    std::vector<std::size_t> peaks;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) > 0.3f && (peaks.empty() || i - peaks.back() > 48)) {
            peaks.push_back(i);
        }
    }
    ASSERT_GT(peaks.size(), 5u);
    std::size_t closest = heard.size();
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        closest = std::min(closest, peaks[i] - peaks[i - 1]);
    }
    std::printf("impulses on the cable: %zu, closest pair %.1f ms apart\n", peaks.size(),
                static_cast<double>(closest) / 48.0);
    EXPECT_GT(closest, 9000u) << "each impulse reaches the cable once, 200 ms apart";
}

TEST(RecoveryTest, MonitorReturnsWithItsOutput) {
    PulseServer server;
    // Only the cable and the speakers: without the speakers there is nowhere to monitor.
    ASSERT_TRUE(server.unloadModule(moduleIndex(server, "module-remap-source")));
    ASSERT_TRUE(server.unloadModule(server.moduleOfSink(PulseServer::kMicFeedSink)));
    Desk desk;
    ASSERT_TRUE(desk.manager.start());
    ASSERT_TRUE(desk.notifications.registerSink(&desk.manager));
    ASSERT_TRUE(desk.manager.setMonitoring(true));
    ASSERT_TRUE(desk.monitor.isStarted());

    ASSERT_TRUE(server.unloadModule(server.moduleOfSink(PulseServer::kSpeakerSink)));
    ASSERT_TRUE(tickUntil(desk.manager, [&] {
        return desk.manager.status().monitorIssue == MonitorIssue::OnlyCable;
    }));
    EXPECT_FALSE(desk.manager.status().monitorRunning) << "the state tells the truth";
    EXPECT_TRUE(desk.cable.isStarted()) << "the cable plays on";

    ASSERT_GE(server.loadModule(nullSinkArguments(PulseServer::kSpeakerSink, "Speakers")), 0);
    const auto back = tickUntil(desk.manager, [&] {
        return desk.monitor.isStarted() && desk.manager.status().monitorRunning;
    });
    ASSERT_TRUE(back);
    std::printf("monitor back %lld ms after its output returned\n",
                static_cast<long long>(back->count()));
    EXPECT_LT(*back, 2s);
}

TEST(RecoveryTest, MicrophoneReturnsWithItsDevice) {
    PulseServer server;
    testing::TempDir dir;
    Desk desk;
    ASSERT_TRUE(desk.manager.setPreferredMicrophone(u"vellantro_virtual_mic"));
    ASSERT_TRUE(desk.manager.setInputSource(InputSource::Pc));
    ASSERT_TRUE(desk.manager.start());
    ASSERT_TRUE(desk.notifications.registerSink(&desk.manager));
    EXPECT_EQ(desk.manager.status().microphoneName, "Virtual Microphone");

    // The tone that reaches the virtual microphone, looped for the whole test.
    std::vector<float> tone(48000 * 20);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * i / 48000));
    }
    const std::string toneFile = (dir.path() / "tone.raw").string();
    testing::writeFloatFile(toneFile, tone);
    auto player = PulseClientProcess::play(PulseServer::kMicFeedSink, toneFile);
    ASSERT_TRUE(player);

    const int remapModule = moduleIndex(server, "module-remap-source");
    ASSERT_GE(remapModule, 0);
    const std::string remapArguments =
        std::string("module-remap-source source_name=") + PulseServer::kVirtualMic +
        " master=" + PulseServer::kMicFeedSink +
        ".monitor channels=1 source_properties=device.description=" + "Virtual_Microphone_Again";
    ASSERT_TRUE(server.unloadModule(remapModule));
    ASSERT_TRUE(tickUntil(desk.manager, [&] {
        return desk.manager.status().microphoneName == "Silent Microphone" && desk.mic.isRunning();
    })) << "another microphone takes over while it is gone";

    ASSERT_GE(server.loadModule(remapArguments), 0);
    const auto back = tickUntil(desk.manager, [&] {
        return desk.manager.status().microphoneName == "Virtual_Microphone_Again" &&
               desk.mic.isRunning();
    });
    ASSERT_TRUE(back);
    std::printf("microphone back %lld ms after its device returned\n",
                static_cast<long long>(back->count()));
    EXPECT_LT(*back, 2s);

    EXPECT_GT(desk.toneOnTheCable(dir.path()), 0.2)
        << "the returned microphone is heard on the cable";
}

TEST(RecoveryTest, CableResumesAfterTheAudioServerRestarts) {
    PulseServer server;
    testing::TempDir dir;
    Desk desk;
    ASSERT_TRUE(desk.manager.start());
    ASSERT_TRUE(desk.notifications.registerSink(&desk.manager));
    ASSERT_TRUE(desk.cable.isStarted());

    server.restart();
    const auto back = tickUntil(desk.manager, [&] {
        return desk.manager.state() == DeviceState::RunningVoice && desk.cable.isStarted();
    });
    ASSERT_TRUE(back);
    std::printf("cable back %lld ms after the restarted server answered\n",
                static_cast<long long>(back->count()));
    EXPECT_LT(*back, 2s);

    EXPECT_GT(desk.toneOnTheCable(dir.path()), 0.4);
}

TEST(RecoveryTest, AFailedInputSwitchKeepsThePhoneOnTheCable) {
    PulseServer server;
    testing::TempDir dir;
    TestVoice refusing;
    refusing.refuse = true;
    Desk desk(&refusing);
    ASSERT_TRUE(desk.manager.start());
    EXPECT_FALSE(desk.manager.setInputSource(InputSource::Pc));
    EXPECT_EQ(desk.manager.inputSource(), InputSource::Phone);
    EXPECT_TRUE(desk.manager.status().inputRestored);
    EXPECT_TRUE(desk.cable.isStarted());

    EXPECT_GT(desk.toneOnTheCable(dir.path()), 0.4) << "the phone's voice still reaches the cable";
}

// A fill that stalls once: the server runs dry, the stream counts it and grows its
// buffer by one period.
TEST(RenderBufferTest, AnUnderrunIsCountedAndGrowsTheBuffer) {
    PulseServer server;
    struct Stalling {
        static std::uint64_t fill(void* user, std::span<float> out) {
            auto* self = static_cast<Stalling*>(user);
            std::fill(out.begin(), out.end(), 0.1f);
            if (++self->calls == 100) {
                std::this_thread::sleep_for(200ms);  // stand-in for a starved audio thread
            }
            return out.size();
        }
        int calls = 0;
    } stalling;
    PulseRender render(&Stalling::fill, &stalling, kStreamPeriodFrames);
    ASSERT_TRUE(render.open(u"vellantro_cable"));
    ASSERT_TRUE(render.start());
    EXPECT_EQ(render.bufferMs(), PulseRender::kTargetBufferMs);
    const auto start = Clock::now();
    while (render.underruns() == 0 && Clock::now() - start < 5s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(render.underruns(), 1u);
    EXPECT_GT(render.bufferMs(), PulseRender::kTargetBufferMs);
    EXPECT_LE(render.bufferMs(), PulseRender::kMaxBufferMs);
    render.close();
}

TEST(RenderBufferTest, AudioThreadsAskForRealtimeScheduling) {
    // Root here: granted. Elsewhere it may be refused, and the thread is left as it was.
    std::thread probe([] {
        const bool granted = requestRealtimeScheduling();
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        if (granted) {
            EXPECT_EQ(policy, SCHED_RR);
        } else {
            EXPECT_EQ(policy, SCHED_OTHER);
        }
        std::printf("real-time scheduling %s\n", granted ? "granted" : "refused");
    });
    probe.join();
}

}  // namespace
}  // namespace vellantro::device
