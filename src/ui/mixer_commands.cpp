// The mixer page's commands. Main thread.
#include "ui/mixer_commands.h"

#include "audio/audio_control_sink.h"
#include "audio/media_stage.h"
#include "core/logger.h"
#include "net/transport.h"
#include "ui/phone_commands.h"

namespace vellantro::ui {

// Carries out the mixer page's actions on the shared Studio: choosing devices, filling, playing
// and editing pads, and placing dropped files. Importing takes two steps: pressImport, pressPad or
// replacePad opens the dialog for a pad, and importChosenFile later acts on its answer, with
// studio.replacingPad telling a replacement from a fresh load. Drops skip the dialog and go
// through dropFiles to putFileOnPad. Pad numbers are ints with -1 for none, so they are checked
// before they become indexes. Results go to the user through reportResult or commandMessage.
bool chooseInputSource(Studio& studio, device::InputSource source) {
    device::DeviceManager& devices = studio.context.deviceManager;
    const bool ok = devices.setInputSource(source);
    studio.firstRun.setInputReady(ok);
    studio.reportResult(ok);
    if (ok) {
        studio.saveSettings();
    } else if (devices.status().inputRestored) {
        const bool pc = devices.inputSource() == device::InputSource::Pc;
        const std::string& name = studio.text(pc ? core::MessageKey::device_source_pc
                                                 : core::MessageKey::device_source_phone);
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

// The first matching case wins: a missing microphone hides the waiting notice, which hides the one
// about the default being the cable. With the phone as source there is no notice.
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

namespace {

bool isPad(int pad) {
    return pad >= 0 && pad < static_cast<int>(kPadCount);
}

// The pad must already be known to be in range: -1 would become the largest size_t.
std::size_t indexOf(int pad) {
    return static_cast<std::size_t>(pad);
}

// The first empty pad from `from` on, wrapping round; -1 when every pad is loaded.
int emptyPadFrom(const Studio& studio, int from) {
    // Tries each pad once. With 32 pads and `from` 30 the order is 30, 31, 0, 1 and so on up to
    // 29. `from` must not be negative, since the remainder would be negative too.
    for (int step = 0; step < static_cast<int>(kPadCount); ++step) {
        const int pad = (from + step) % static_cast<int>(kPadCount);
        if (!studio.pads.loaded(indexOf(pad))) {
            return pad;
        }
    }
    return -1;
}

}  // namespace

int importTarget(const Studio& studio) {
    const int selected = studio.selectedPad;
    if (isPad(selected) && !studio.pads.loaded(indexOf(selected))) {
        return selected;
    }
    return emptyPadFrom(studio, 0);
}

void pressImport(Studio& studio) {
    const int target = importTarget(studio);
    if (target >= 0) {
        // Clears the mark that a cancelled replacePad leaves behind, so the dialog's answer is
        // taken as a fresh load.
        studio.replacingPad = -1;
        studio.importDialog->open(target, studio.catalog);
    }
}

void pressPad(Studio& studio, int pad) {
    studio.selectedPad = pad;
    if (!studio.pads.loaded(indexOf(pad))) {
        studio.replacingPad = -1;
        studio.importDialog->open(pad, studio.catalog);
        return;
    }
    playPad(studio, pad);
}

void importChosenFile(Studio& studio, int pad, const std::filesystem::path& path) {
    // The comparison comes before the reset, which makes the mark good for one answer only.
    const bool replacing = studio.replacingPad == pad;
    studio.replacingPad = -1;
    if (replacing) {
        putFileOnPad(studio, pad, path);
        return;
    }
    studio.loadPad(pad, path, kNewPadOptions, 0);
    studio.saveSettings();
}

void changePadOptions(Studio& studio, int pad, PadOptions options) {
    studio.reportResult(studio.pads.setOptions(indexOf(pad), options));
    studio.saveSettings();
}

void replacePad(Studio& studio, int pad) {
    if (!isPad(pad) || !studio.pads.loaded(indexOf(pad))) {
        return;
    }
    studio.selectedPad = pad;
    // importChosenFile compares this with the pad in the dialog's answer to tell that the sound is
    // to be replaced.
    studio.replacingPad = pad;
    studio.importDialog->open(pad, studio.catalog);
}

bool putFileOnPad(Studio& studio, int pad, const std::filesystem::path& path) {
    if (!isPad(pad)) {
        return false;
    }
    // An empty pad starts with kNewPadOptions; a loaded one goes through replace, which is given
    // only the path.
    if (!studio.pads.loaded(indexOf(pad))) {
        const bool loaded = studio.loadPad(pad, path, kNewPadOptions, 0);
        studio.saveSettings();
        return loaded;
    }
    const playback::PadLoad load = studio.pads.replace(indexOf(pad), path);
    studio.commandMessage = studio.pads.library().resultLine(studio.catalog, load.import);
    if (!load.registered) {
        // The import itself can succeed while the sound is not registered. The result line would
        // then describe an import that went well, so the general failure text takes its place.
        if (load.import.code == playback::ImportCode::Ok) {
            studio.commandMessage = studio.text(core::MessageKey::ui_command_failed);
        }
        studio.context.logger.write(core::LogLevel::Error, studio.commandMessage);
    }
    studio.saveSettings();
    return load.registered;
}

bool removePad(Studio& studio, int pad) {
    if (!isPad(pad)) {
        return false;
    }
    const bool ok = studio.pads.remove(indexOf(pad));
    studio.reportResult(ok);
    if (!ok) {
        return false;
    }
    // The scan does not stop at the first match, because several slots can hold the same pad. Each
    // match is cleared in three places that have to agree: the slot table, its stored label and
    // the transport.
    for (std::size_t slot = 0; slot < kFavouriteSlots; ++slot) {
        if (studio.favouritePads[slot] == pad) {
            studio.favouritePads[slot] = -1;
            storeFavouriteLabel(studio, static_cast<int>(slot), {});
            studio.context.transport.setFavourite(static_cast<std::uint32_t>(slot), 0, {});
        }
    }
    studio.saveSettings();
    return true;
}

bool renamePad(Studio& studio, int pad, std::string_view name) {
    // isPad is tested first, so a bad number never reaches indexOf and is reported as a failed
    // command.
    const bool ok = isPad(pad) && studio.pads.rename(indexOf(pad), name);
    studio.reportResult(ok);
    if (ok) {
        studio.saveSettings();
    }
    return ok;
}

bool setPadColour(Studio& studio, int pad, std::int32_t colour) {
    const bool ok = isPad(pad) && studio.pads.setColour(indexOf(pad), colour);
    studio.reportResult(ok);
    if (ok) {
        studio.saveSettings();
    }
    return ok;
}

void dropFiles(Studio& studio, int pad, const std::vector<std::filesystem::path>& paths) {
    int target = isPad(pad) ? pad : emptyPadFrom(studio, 0);
    for (std::size_t i = 0; i < paths.size() && target >= 0; ++i) {
        putFileOnPad(studio, target, paths[i]);
        // Three files dropped on pad 4, with 5 and 7 empty and 6 loaded, go to 4, 5 and 7. The
        // search moves past the pad just used even if its file failed to load, and wraps at the
        // end. Once no pad is empty the target is -1 and the remaining files are left out.
        target = emptyPadFrom(studio, (target + 1) % static_cast<int>(kPadCount));
    }
}

void stopAllSounds(Studio& studio) {
    studio.reportResult(studio.context.controlSink.stopAll());
}

int padAt(const Studio& studio, float x, float y) {
    // The rectangles describe the mixer page as last drawn, so they mean nothing while another
    // page shows.
    if (studio.page != kPageMixer) {
        return -1;
    }
    for (int pad = 0; pad < static_cast<int>(kPadCount); ++pad) {
        const auto& r = studio.padRects[indexOf(pad)];
        // The left and top edges count as inside and the right and bottom ones do not, so a point
        // on an edge shared by two pads belongs to one of them.
        if (x >= r[0] && y >= r[1] && x < r[2] && y < r[3]) {
            return pad;
        }
    }
    return -1;
}

void dropFilesAt(Studio& studio, const DroppedFiles& drop) {
    dropFiles(studio, padAt(studio, drop.x, drop.y), drop.paths);
}

void playPad(Studio& studio, int pad) {
    studio.reportResult(isPad(pad) && studio.pads.play(indexOf(pad)));
}

void setMonitoring(Studio& studio, bool on) {
    studio.reportResult(studio.context.deviceManager.setMonitoring(on));
    studio.saveSettings();
}

}  // namespace vellantro::ui
