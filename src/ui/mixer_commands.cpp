// The mixer page's commands. Main thread.
#include "ui/mixer_commands.h"

#include "audio/audio_control_sink.h"
#include "audio/media_stage.h"

namespace vellantro::ui {

bool chooseInputSource(Studio& studio, device::InputSource source) {
    const bool ok = studio.context.deviceManager.setInputSource(source);
    studio.firstRun.setInputReady(ok);
    studio.reportResult(ok);
    if (ok) {
        studio.saveSettings();
    }
    return ok;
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
