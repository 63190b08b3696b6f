// What the connection page's controls and the first-run guide do, apart from drawing
// them. Main thread. Results go through the studio (commandMessage, ERROR records).
#pragma once

#include <filesystem>

#include "device/device_manager.h"
#include "ui/studio.h"

namespace vellantro::ui {

// A cable row: switchTo the candidate's key, report, and save the settings either way.
bool chooseCable(Studio& studio, const device::CableCandidate& candidate);
// Whether the row of `candidate` shows as the bound cable.
bool isBoundCandidate(const Studio& studio, const device::CableCandidate& candidate);
// The release, acquire and refresh buttons. Acquiring needs a bound cable; without one
// it reports failure.
bool releaseDevice(Studio& studio);
bool acquireDevice(Studio& studio);
// Refresh lists the devices again and binds a cable that has appeared.
bool refreshDevices(Studio& studio);
// While no cable is bound: binds the first detected cable, once per cable, without
// saving. Returns whether one was bound now.
bool bindDetectedCable(Studio& studio);
// The "Create cable" button: the platform's cable maker makes the cable, which is then
// listed, bound and saved. Reports the result; false where there is no maker.
bool createCable(Studio& studio);
// The "Keep after login" button: the cable maker adds the cable to the audio server's
// per-user start-up configuration, and the message says which file.
bool keepCable(Studio& studio);
// The browser phone's switch and port: the server starts, stops or moves, and the
// choice is saved either way. Reports a server that could not start.
bool applyBrowserPhone(Studio& studio, bool enabled, std::uint16_t port);
// The Renew certificate button: a new certificate for the browser phone server,
// reported through the studio. False where there is no server or none could be made.
bool renewBrowserCertificate(Studio& studio);

// Every frame while the guide shows: the input flag (the source shown is chosen), a
// cable that has appeared bound, the cable flag from the device manager's streaming
// states, the pairing flag from the transport's session.
void updateFirstRunFlags(Studio& studio);
// The guide's next button. When the guide is done, writes the marker at `markerPath`,
// reports the write's result (with firstrun.done after a good one) and hides the guide
// for the rest of the run.
void firstRunNext(Studio& studio, const std::filesystem::path& markerPath);
// The same with the per-user marker path; a folder that cannot be found counts as a
// failed write.
void firstRunNext(Studio& studio);
void firstRunBack(Studio& studio);

}  // namespace vellantro::ui
