// What the mixer page's controls do, apart from drawing them, so each command can be
// exercised without a window. Main thread. Every command reports through the studio
// (commandMessage, and an ERROR record on failure).
#pragma once

#include <optional>
#include <string>

#include "device/device_manager.h"
#include "ui/studio.h"

namespace vellantro::ui {

// Options of a newly imported pad: full volume, no loop, ducking the voice.
inline constexpr PadOptions kNewPadOptions{1.0f, false, true};

// Sets the device manager's input source; the result also becomes the first-run
// guide's input flag. Success clears the message and saves the settings; a failure
// that put the previous source back says so.
bool chooseInputSource(Studio& studio, device::InputSource source);
// The recording device combo: the PC microphone's endpoint (empty: the system
// default), reported and saved.
bool chooseMicrophone(Studio& studio, const std::u16string& endpointId);
// Why the PC microphone or the monitor is not what the user asked for, or none.
std::optional<std::string> microphoneNotice(const Studio& studio);
std::optional<std::string> monitorNotice(const Studio& studio);
// The input peak of the stage that feeds the voice now.
float activeInputPeak(const Studio& studio);

// The pad the import button fills: the selected pad when it is empty, else the lowest
// empty pad; -1 when every pad holds a sound.
int importTarget(const Studio& studio);
// The import button: opens the import dialog for importTarget, if there is one.
void pressImport(Studio& studio);
// A pad button: selects the pad, then plays (or stops) its sound, or opens the import
// dialog for an empty pad.
void pressPad(Studio& studio, int pad);
// The import dialog's answer: loads the file into the pad with kNewPadOptions, then
// saves the settings.
void importChosenFile(Studio& studio, int pad, const std::filesystem::path& path);
// Sends a pad's changed options to the soundboard, reports, and saves the settings.
void changePadOptions(Studio& studio, int pad, PadOptions options);
// Stop-all and the inspector's play button.
void stopAllSounds(Studio& studio);
void playPad(Studio& studio, int pad);

// The monitor checkbox: setMonitoring, report, save.
void setMonitoring(Studio& studio, bool on);

}  // namespace vellantro::ui
