// The studio's real collaborators for tests: voice chain, soundboard, control sink, a
// transport that is never started, a device manager over an in-process endpoint list,
// hotkey bindings, router and store, and a logger, all under a private data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_control_sink.h"
#include "audio/media_stage.h"
#include "audio/receive_pipeline.h"
#include "core/locale_catalog.h"
#include "core/logger.h"
#include "device/cable_detection.h"
#include "device/device_manager.h"
#include "dsp/voice_chain.h"
#include "hotkey/control_dispatch.h"
#include "hotkey/hotkey_router.h"
#include "hotkey/hotkey_store.h"
#include "net/transport.h"
#include "playback/pad_bank.h"
#include "playback/soundboard.h"
#include "support/fake_devices.h"
#include "support/fixed_pairing_policy.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "ui/studio.h"

namespace vellantro::ui::testing {

// Holds the real parts a studio needs as members of one object, joined by reference so that they
// share one audio ring, pipeline, voice chain and soundboard. The constructor lists two virtual
// cables and configures the parts; binding a cable is a separate step that a test takes when it
// needs one. Studios are then built over the rig and read the settings path as it stands at that
// moment, so a test prepares the file and the bindings first. A studio works on the rig's own
// parts and must be destroyed before the rig.
inline const device::ContainerId kCableContainer{1, 2,  3,  4,  5,  6,  7,  8,
                                                 9, 10, 11, 12, 13, 14, 15, 16};
// Differs from the first container, so the two cables stay distinct devices; both ends of one
// cable carry the same value.
inline const device::ContainerId kOtherCableContainer{2, 2, 2, 2, 2, 2, 2, 2,
                                                      2, 2, 2, 2, 2, 2, 2, 2};

using vellantro::testing::ListedEndpoints;
using vellantro::testing::SilentBackend;

// Keeps just a running flag, so the microphone stage has a voice input without any hardware.
class IdleMicrophone : public device::VoiceInput {
  public:
    // The assignment is also the return value: starting sets the flag and reports success.
    bool start() override { return running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    // Reports zero samples and leaves the caller's buffer untouched.
    std::uint64_t read(std::span<float>) override { return 0; }
    bool running = false;
};

// Strings come by value and are moved in. The endpoint is marked active, as a connected device
// would be.
inline device::EndpointInfo endpoint(device::EndpointFlow flow, std::u16string id, std::string name,
                                     device::ContainerId container) {
    device::EndpointInfo e;
    e.flow = flow;
    e.id = std::move(id);
    e.name = std::move(name);
    e.containerId = container;
    e.active = true;
    return e;
}

// Runs `body` once in each catalog language and theme, the studio switched to them
// first; a failure inside names the combination.
template <class Body>
void inEveryLanguageAndTheme(Studio& studio, Body&& body) {
    // Order is en light, en dark, tr light, tr dark, and the studio stays in the last one
    // afterwards.
    for (const char* language : {"en", "tr"}) {
        for (const bool light : {true, false}) {
            SCOPED_TRACE(std::string(language) + (light ? " light" : " dark"));
            studio.lightTheme = light;
            // A failed switch returns from this helper, which skips the remaining combinations but
            // lets the calling test go on.
            ASSERT_TRUE(studio.switchLanguage(language)) << studio.commandMessage;
            body();
        }
    }
}

// A 48 kHz mono 16-bit WAV file of `frames` frames of a quiet square wave.
inline void writeWav(const std::filesystem::path& path, std::uint32_t frames) {
    std::ofstream out(path, std::ios::binary);
    // Writes the low byte first, as WAV requires, whatever the byte order of the machine.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus 2 per frame, so 4800
    // frames give 9636.
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    // Bytes per second: 48000 frames of 2 bytes each.
    u32(96000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The sign changes every 50 frames: frames 0 to 49 are -3000, 50 to 99 are 3000, a 480 Hz
        // tone. The cast keeps the two's complement bits.
        u16(static_cast<std::uint16_t>((i / 50) % 2 ? 3000 : -3000));
    }
}

using vellantro::testing::readFile;

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes can be read back at
    // once. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Members are built in declaration order and destroyed in reverse, so a part must stand below the
// parts it refers to.
class StudioRig {
  public:
    StudioRig() {
        // The first cable listed is the one bindFirstCable takes; tests use the second to show a
        // change of cable.
        endpoints.endpoints = {
            endpoint(device::EndpointFlow::Render, u"cable-in", "CABLE Input", kCableContainer),
            endpoint(device::EndpointFlow::Capture, u"cable-out", "CABLE Output", kCableContainer),
            endpoint(device::EndpointFlow::Render, u"vm-in", "Voicemeeter Input",
                     kOtherCableContainer),
            endpoint(device::EndpointFlow::Capture, u"vm-out", "Voicemeeter Output",
                     kOtherCableContainer),
        };
        chain.configure(dsp::VoiceParams{});
        EXPECT_EQ(pipeline.configure(audio::ReceivePipelineConfig{}), audio::PipelineStatus::Ok);
        // The manager is given addresses of members, so the rig has to stay where it was built.
        // Refreshing comes after this, once there is a list to read.
        devices.configure({&endpoints, &cable, &monitor, &phoneStage, &micStage});
        devices.refresh();
    }

    // The cable the host binds at start: the first candidate.
    void bindFirstCable() {
        // front() needs a non-empty list, which the constructor's endpoints provide.
        const auto candidates = devices.listCandidates();
        devices.select(device::cableKeyOf(candidates.front()));
        devices.start();
    }

    // The values are matched by position, so their order has to follow the fields of
    // StudioContext.
    StudioContext context() {
        return {phoneStage, micStage, chain,  soundboard, sink,   pads,     transport,
                devices,    bindings, router, store,      logger, &pipeline};
    }

    // Two studios from one rig share its pads, devices and transport. A clean restart therefore
    // takes a second rig pointed at the first one's settings file.
    std::unique_ptr<Studio> makeStudio() {
        return std::make_unique<Studio>(context(), catalog, locales, settingsPath);
    }

    // Counts in the log file itself. Tests compare the number before and after a step, since
    // loading can log errors too.
    std::size_t errorRecords() const {
        const std::string log = readFile(logger.path());
        std::size_t count = 0;
        for (auto at = log.find("[ERROR]"); at != std::string::npos;
             at = log.find("[ERROR]", at + 1)) {
            ++count;
        }
        return count;
    }

    // Declared first, so the folder exists before the members that use it and is removed after
    // them.
    vellantro::testing::TempDir dir;
    vellantro::testing::ScopedDataHome home{dir.path()};
    std::filesystem::path locales{VELLANTRO_SOURCE_LOCALES};
    // The folder "studio" is not created here. Tests may reassign the path to share a file between
    // rigs.
    std::filesystem::path settingsPath = dir.path() / "studio" / "studio.settings";
    core::LocaleCatalog catalog = core::LocaleCatalog::load(locales, "en");
    dsp::VoiceChain chain;
    playback::Soundboard soundboard;
    net::AudioRing ring{4096};
    audio::ReceivePipeline pipeline;
    IdleMicrophone microphone;
    // Both stages draw on the same ring, pipeline, chain and soundboard; the second also has the
    // microphone.
    audio::MediaStage phoneStage{ring, pipeline, chain, soundboard};
    audio::MediaStage micStage{ring, pipeline, chain, soundboard, &microphone};
    audio::AudioControlSink sink{chain, soundboard, dsp::VoiceParams{}};
    // Before the device manager, so it outlives the streams that render its pads.
    playback::PadBank pads{sink, soundboard};
    vellantro::testing::FixedPairingPolicy policy{false};
    net::Transport transport{ring, policy, &sink};
    ListedEndpoints endpoints;
    SilentBackend cable;
    SilentBackend monitor;
    device::DeviceManager devices;
    hotkey::HotkeyBindings bindings;
    hotkey::ControlDispatch dispatch{transport};
    hotkey::HotkeyRouter router{bindings, dispatch};
    hotkey::HotkeyStore store{dir.path() / "config" / "hotkeys.txt"};
    // Every record written, repeats too, so tests can count what each attempt logged.
    core::Logger logger{core::LogLimits{.repeatWindowMs = 0}};
};

}  // namespace vellantro::ui::testing
