// What the mixer page's controls do, apart from drawing them, so each command can be
// exercised without a window. Main thread. Every command reports through the studio
// (commandMessage, and an ERROR record on failure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_manager.h"
#include "ui/studio.h"
#include "ui/studio_window.h"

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
// The import dialog's answer: replaces the sound of the pad the dialog was opened for
// by replacePad, else loads the file into the pad with kNewPadOptions; then saves the
// settings.
void importChosenFile(Studio& studio, int pad, const std::filesystem::path& path);
// Sends a pad's changed options to the soundboard, reports, and saves the settings.
void changePadOptions(Studio& studio, int pad, PadOptions options);

// The pad menu. Each reports through the studio and saves the settings on success.
// replacePad opens the import dialog for a loaded pad; its answer replaces the sound.
void replacePad(Studio& studio, int pad);
// Puts `path` on the pad: replaces a loaded pad's sound, fills an empty pad.
bool putFileOnPad(Studio& studio, int pad, const std::filesystem::path& path);
// Empties the pad; favourites that played it are cleared.
bool removePad(Studio& studio, int pad);
bool renamePad(Studio& studio, int pad, std::string_view name);
bool setPadColour(Studio& studio, int pad, std::int32_t colour);
// Files dropped on the window over pad `pad` (-1: not over a pad): the first goes onto
// that pad, the others into the next empty pads after it.
void dropFiles(Studio& studio, int pad, const std::vector<std::filesystem::path>& paths);
// The pad drawn at window point (x, y) in the last frame of the mixer page, or -1.
int padAt(const Studio& studio, float x, float y);
// Files the window reports dropped: onto the pad under the drop point, else the first
// empty pads.
void dropFilesAt(Studio& studio, const DroppedFiles& drop);
// Stop-all and the inspector's play button.
void stopAllSounds(Studio& studio);
void playPad(Studio& studio, int pad);

// The monitor checkbox: setMonitoring, report, save.
void setMonitoring(Studio& studio, bool on);

}  // namespace vellantro::ui
