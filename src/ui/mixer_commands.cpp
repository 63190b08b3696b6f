// The mixer page's commands. Main thread.
#include "ui/mixer_commands.h"

#include "audio/audio_control_sink.h"
#include "audio/media_stage.h"

namespace vellantro::ui {

bool chooseInputSource(Studio& studio, device::InputSource source) {
    device::DeviceManager& devices = studio.context.deviceManager;
    const bool ok = devices.setInputSource(source);
    studio.firstRun.setInputReady(ok);
    studio.reportResult(ok);
    if (ok) {
        studio.saveSettings();
    } else if (devices.status().inputRestored) {
        const bool pc = devices.inputSource() == device::InputSource::Pc;
        const std::string& name =
            studio.text(pc ? core::MessageKey::device_source_pc : core::MessageKey::device_source_phone);
        studio.commandMessage =
            studio.catalog.format(core::MessageKey::device_source_restored, {{"source", name}});
    }
    return ok;
}

bool chooseMicrophone(Studio& studio, const std::u16string& endpointId) {
    const bool ok = studio.context.deviceManager.setPreferredMicrophone(endpointId);
    studio.reportResult(ok);
    studio.saveSettings();
    return ok;
}

std::optional<std::string> microphoneNotice(const Studio& studio) {
    const device::DeviceStatus status = studio.context.deviceManager.status();
    if (status.inputSource != device::InputSource::Pc) {
        return std::nullopt;
    }
    if (status.microphoneChoice == device::MicrophoneChoice::NoMicrophone) {
        return studio.text(core::MessageKey::device_mic_missing);
    }
    if (status.microphoneWaiting) {
        return studio.text(core::MessageKey::device_mic_waiting);
    }
    if (status.microphoneChoice == device::MicrophoneChoice::DefaultIsCable) {
        return studio.catalog.format(core::MessageKey::device_mic_default_is_cable,
                                     {{"name", status.microphoneName}});
    }
    return std::nullopt;
}

std::optional<std::string> monitorNotice(const Studio& studio) {
    switch (studio.context.deviceManager.status().monitorIssue) {
        case device::MonitorIssue::OnlyCable:
            return studio.text(core::MessageKey::device_monitor_only_cable);
        case device::MonitorIssue::WaitingForDevice:
            return studio.text(core::MessageKey::device_monitor_waiting);
        case device::MonitorIssue::None:
            break;
    }
    return std::nullopt;
}

float activeInputPeak(const Studio& studio) {
    const bool pc = studio.context.deviceManager.inputSource() == device::InputSource::Pc;
    return pc ? studio.context.micStage.inputPeak() : studio.context.phoneStage.inputPeak();
}

int importTarget(const Studio& studio) {
    const int selected = studio.selectedPad;
    if (selected >= 0 && selected < static_cast<int>(kPadCount) && studio.padIds[selected] == 0) {
        return selected;
    }
    for (int pad = 0; pad < static_cast<int>(kPadCount); ++pad) {
        if (studio.padIds[pad] == 0) {
            return pad;
        }
    }
    return -1;
}

void pressImport(Studio& studio) {
    const int target = importTarget(studio);
    if (target >= 0) {
        studio.importDialog->open(target, studio.catalog);
    }
}

void pressPad(Studio& studio, int pad) {
    studio.selectedPad = pad;
    if (studio.padIds[pad] == 0) {
        studio.importDialog->open(pad, studio.catalog);
        return;
    }
    playPad(studio, pad);
}

void importChosenFile(Studio& studio, int pad, const std::filesystem::path& path) {
    studio.loadPad(pad, path, kNewPadOptions, 0);
    studio.saveSettings();
}

void changePadOptions(Studio& studio, int pad, PadOptions options) {
    const auto id = static_cast<std::int32_t>(studio.padIds[pad]);
    studio.reportResult(studio.context.controlSink.updateSoundSettings(id, options));
    studio.saveSettings();
}

void stopAllSounds(Studio& studio) {
    studio.reportResult(studio.context.controlSink.stopAll());
}

void playPad(Studio& studio, int pad) {
    const auto id = static_cast<std::int32_t>(studio.padIds[pad]);
    studio.reportResult(studio.context.controlSink.play(id));
}

void setMonitoring(Studio& studio, bool on) {
    studio.reportResult(studio.context.deviceManager.setMonitoring(on));
    studio.saveSettings();
}

}  // namespace vellantro::ui
