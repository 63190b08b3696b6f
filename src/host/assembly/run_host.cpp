// The host assembly: every long-lived part built in one fixed order on the main thread,
// the main loop, and the stop sequence. Locals are destroyed in reverse order of
// construction, which is the order the parts need: each outlives everything that holds
// a reference to it.
#include "host/assembly/run_host.h"

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "audio/audio_control_sink.h"
#include "audio/media_stage.h"
#include "audio/receive_pipeline.h"
#include "device/audio_streams.h"
#include "device/cable_detection.h"
#include "device/cable_maker.h"
#include "device/device_manager.h"
#include "device/device_notifications.h"
#include "device/endpoint_enumerator.h"
#include "dsp/voice_chain.h"
#include "dsp/voice_params.h"
#include "host/assembly/browser_phone_server.h"
#include "host/assembly/system_pairing_prompt.h"
#include "hotkey/control_dispatch.h"
#include "hotkey/hotkey_bindings.h"
#include "hotkey/hotkey_router.h"
#include "hotkey/hotkey_store.h"
#include "hotkey/raw_input_listener.h"
#include "net/audio_ring.h"
#include "net/discovery_responder.h"
#include "net/file_pairing_audit_log.h"
#include "net/interface_selection.h"
#include "net/pairing_authority.h"
#include "net/studio_pairing_prompt.h"
#include "net/transport.h"
#include "net/trust_store.h"
#include "platform/thread_name.h"
#include "platform/user_data_folder.h"
#include "playback/pad_bank.h"
#include "playback/soundboard.h"
#include "ui/mixer_commands.h"
#include "ui/studio.h"
#include "ui/studio_frame_loop.h"
#include "ui/studio_window.h"

namespace vellantro {

namespace {

constexpr auto kMediaPumpPeriod = std::chrono::milliseconds(2);
// With no phone audio for a while the pump looks less often; the first datagram of a
// stream then waits at most this long, well inside the jitter buffer's target.
constexpr auto kIdleMediaPumpPeriod = std::chrono::milliseconds(10);
constexpr int kPumpsBeforeIdle = 50;

// What the window's raw-input hook needs: the listener and the router it feeds.
struct RawInputHookData {
    hotkey::RawInputListener& listener;
    hotkey::HotkeyRouter& router;
};

void rawInputHook(void* data, std::uint32_t message, std::intptr_t lParam) {
    auto* hook = static_cast<RawInputHookData*>(data);
    if (message == ui::StudioWindow::kPumpMessage) {
        hook->listener.poll(hook->router);
    } else {
        hook->listener.handle(message, lParam, hook->router);
    }
}

// Stops the device manager when the endpoint list goes away, before the enumerator
// and the streams it drives are destroyed.
struct StopDevicesOnExit {
    device::DeviceManager& devices;
    ~StopDevicesOnExit() { devices.stop(); }
};

}  // namespace

int runHost(const core::LocaleCatalog& catalog, const HostLanguage& language, core::Logger& logger,
            InstanceGuard& guard, const std::filesystem::path& localeFolder) {
    // 1-4: pairing.
    net::TrustStore trustStore(net::TrustStore::defaultPath());
    const std::string& title = catalog.text(core::MessageKey::pairing_dialog_title);
    const std::string& question = catalog.text(core::MessageKey::pairing_dialog_question);
    std::unique_ptr<net::PairingPrompt> systemPrompt = makeSystemPairingPrompt(title, question);
    net::StudioPairingPrompt studioPrompt(title, question);
    net::PairingPrompt& prompt = systemPrompt ? *systemPrompt : studioPrompt;
    net::FilePairingAuditLog audit(logger);
    net::PairingAuthority pairing(trustStore, prompt, audit);

    // 5-9: the audio side the network feeds.
    const dsp::VoiceParams voiceParams{};
    dsp::VoiceChain voiceChain;
    voiceChain.configure(voiceParams);
    playback::Soundboard soundboard;
    net::AudioRing audioRing(net::AudioRing::kHostCapacityFrames);
    audio::AudioControlSink controlSink(voiceChain, soundboard, voiceParams);
    // The pads live as long as the host: favourites and hotkeys play them whatever the
    // window does. Destroyed after the device manager has stopped rendering them.
    playback::PadBank pads(controlSink, soundboard);

    // 10: the transport, on the first private address or loopback.
    net::Transport transport(audioRing, pairing, &controlSink);
    net::TransportConfig transportConfig;
    std::vector<std::uint32_t> interfaces;
    net::listInterfaces(interfaces);
    transportConfig.bindAddress = net::chooseBindAddress(interfaces);
    if (const net::TransportStart started = transport.start(transportConfig);
        started != net::TransportStart::Started) {
        logger.write(core::LogLevel::Error,
                     "transport start failed: " + std::string(net::transportStartName(started)));
        return 5;
    }

    // 11: discovery is optional.
    net::DiscoveryResponder discovery;
    net::DiscoveryConfig discoveryConfig;
    discoveryConfig.address = transport.boundAddress();
    discoveryConfig.controlPort = transport.boundControlPort();
    if (const net::DiscoveryStart started = discovery.start(discoveryConfig);
        started != net::DiscoveryStart::Started) {
        logger.write(core::LogLevel::Warning,
                     "discovery start failed: " + std::string(net::discoveryStartName(started)));
    }

    // 12: the jitter buffer the render side pulls from.
    audio::ReceivePipeline pipeline;
    if (pipeline.configure(audio::ReceivePipelineConfig{}) != audio::PipelineStatus::Ok ||
        pipeline.reset() != audio::PipelineStatus::Ok) {
        logger.write(core::LogLevel::Error, "receive pipeline could not be configured");
        return 6;
    }

    // 13-19: stages, device manager, streams, endpoints.
    audio::MediaStage phoneStage(audioRing, pipeline, voiceChain, soundboard);
    device::DeviceManager devices;
    std::unique_ptr<device::RenderBackend> cableStream = device::makeRenderStream(
        &device::DeviceManager::cableFill, &devices, device::kStreamPeriodFrames, &logger, "cable");
    std::unique_ptr<device::RenderBackend> monitorStream =
        device::makeRenderStream(&device::DeviceManager::monitorFill, &devices,
                                 device::kStreamPeriodFrames, &logger, "monitor");
    std::unique_ptr<device::CaptureBackend> microphone = device::makeCaptureStream(&logger);
    audio::MediaStage micStage(audioRing, pipeline, voiceChain, soundboard, microphone.get());
    std::unique_ptr<device::EndpointEnumerator> enumerator =
        device::makePlatformEndpointEnumerator(&logger);

    device::DeviceManagerConfig deviceConfig;
    deviceConfig.enumerator = enumerator.get();
    deviceConfig.cable = cableStream.get();
    deviceConfig.monitor = monitorStream.get();
    deviceConfig.phone = &phoneStage;
    deviceConfig.pc = &micStage;
    deviceConfig.microphone = microphone.get();
    if (!devices.configure(deviceConfig)) {
        logger.write(core::LogLevel::Error, "device manager could not be configured");
        return 7;
    }
    StopDevicesOnExit stopDevicesOnExit{devices};
    devices.refresh();
    bool cableStarted = false;
    for (const device::CableCandidate& candidate : devices.listCandidates()) {
        if (candidate.isCable) {
            cableStarted = devices.select(device::cableKeyOf(candidate)) && devices.start();
            break;
        }
    }
    logger.write(cableStarted ? core::LogLevel::Info : core::LogLevel::Warning,
                 cableStarted ? "cable selected, stream started"
                              : "no virtual audio cable: onboarding required");

    // 20-23: hotkeys.
    hotkey::HotkeyStore hotkeyStore(hotkey::HotkeyStore::defaultPath());
    hotkey::HotkeyBindings hotkeyBindings;
    if (!hotkeyStore.bindings(hotkeyBindings)) {
        hotkeyBindings.clear();
    }
    hotkey::ControlDispatch dispatch(transport,
                                     [&pads](std::size_t pad) { return pads.play(pad); });
    hotkey::HotkeyRouter router(hotkeyBindings, dispatch);
    router.rebuildKeys();

    // 24-26: the window, raw input, device notifications.
    ui::StudioWindow window;
    if (!window.create(catalog.text(core::MessageKey::app_name), true)) {
        return 8;
    }
    hotkey::RawInputListener rawInput(logger);
    router.setModifierState(&rawInput.modifierState());
    RawInputHookData hookData{rawInput, router};
    window.setRawInputHook(rawInputHook, &hookData);
    rawInput.registerWindow(window.nativeHandle());
    window.setExtraWaitHandle(rawInput.waitDescriptor());
    device::DeviceNotifications notifications;
    notifications.registerSink(&devices);
    devices.setVoiceRouting(true);

    // 27: the media pump moves received audio into the jitter buffer every 2 ms.
    std::jthread mediaPump([&phoneStage](std::stop_token stop) {
        platform::setCurrentThreadName("pump");
        int emptyPumps = 0;
        while (!stop.stop_requested()) {
            emptyPumps = phoneStage.pump() > 0 ? 0 : std::min(emptyPumps + 1, kPumpsBeforeIdle);
            std::this_thread::sleep_for(emptyPumps < kPumpsBeforeIdle ? kMediaPumpPeriod
                                                                      : kIdleMediaPumpPeriod);
        }
    });

    // 28: the studio. Where the platform can make the cable itself, the guide offers to.
    const std::unique_ptr<device::CableMaker> cableMaker = device::makePlatformCableMaker();
    ui::StudioContext context{phoneStage,  micStage,  voiceChain, soundboard,     controlSink,
                              pads,        transport, devices,    hotkeyBindings, router,
                              hotkeyStore, logger,    &pipeline};
    ui::Studio studio(context, catalog, localeFolder, {}, language.code);
    if (!systemPrompt) {
        studio.setPairingPrompt(&studioPrompt);
        studioPrompt.setChangeHook([](void* data) { static_cast<ui::StudioWindow*>(data)->wake(); },
                                   &window);
    }
    studio.setCableMaker(cableMaker.get());
    studio.setTrustStore(&trustStore);

    // 29: the browser phone server, after the transport and stopped before it.
    const std::unique_ptr<BrowserPhoneServer> browserPhone = makeBrowserPhoneServer(
        transport, logger, studio.browserPhoneEnabled, studio.browserPhonePort);
    if (browserPhone) {
        browserPhone->setChangeHook(
            [](void* data) { static_cast<ui::StudioWindow*>(data)->wake(); }, &window);
        studio.setBrowserPhone(&browserPhone->link());
    }
    studio.showNotice(language.notice);
    logger.write(core::LogLevel::Info, "host running");

    platform::nameMainThread("studio");
    ui::StudioFrameLoop frameLoop(window, studio);
    while (!guard.shutdownRequested() && frameLoop.turn()) {
        if (guard.raiseRequested()) {
            window.bringToFront();
            logger.write(core::LogLevel::Info, "a second start brought the window forward");
        }
        devices.tick();
        if (const ui::DroppedFiles drop = window.takeDroppedFiles(); !drop.paths.empty()) {
            ui::dropFilesAt(studio, drop);
        }
        controlSink.serviceQueues(devices.cableReadsVoice());
    }
    studioPrompt.setChangeHook(nullptr, nullptr);

    mediaPump.request_stop();
    mediaPump.join();
    notifications.unregister();
    logger.write(core::LogLevel::Info, "host stopping");
    window.setRawInputHook(nullptr, nullptr);
    rawInput.unregister();
    devices.stop();
    if (browserPhone) {
        studio.setBrowserPhone(nullptr);
        browserPhone->setChangeHook(nullptr, nullptr);
        browserPhone->stop();
    }
    transport.stop();
    return 0;
}

}  // namespace vellantro
