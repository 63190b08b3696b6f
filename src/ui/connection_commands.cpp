// The connection page's commands and the first-run guide's buttons. Main thread.
#include "ui/connection_commands.h"

#include <system_error>

#include "device/cable_detection.h"
#include "net/transport.h"

namespace vellantro::ui {

bool chooseCable(Studio& studio, const device::CableCandidate& candidate) {
    const bool ok = studio.context.deviceManager.switchTo(device::cableKeyOf(candidate));
    studio.reportResult(ok);
    studio.saveSettings();
    return ok;
}

bool isBoundCandidate(const Studio& studio, const device::CableCandidate& candidate) {
    const auto bound = studio.context.deviceManager.boundCable();
    return bound.has_value() && bound->render.id == candidate.render.id;
}

bool releaseDevice(Studio& studio) {
    const bool ok = studio.context.deviceManager.release();
    studio.reportResult(ok);
    return ok;
}

bool acquireDevice(Studio& studio) {
    device::DeviceManager& devices = studio.context.deviceManager;
    const auto bound = devices.boundCable();
    const bool ok = bound.has_value() &&
                    devices.switchTo(device::CableKey{bound->parentId, bound->containerId});
    studio.reportResult(ok);
    return ok;
}

bool refreshDevices(Studio& studio) {
    const bool ok = studio.context.deviceManager.refreshAndResume();
    studio.reportResult(ok);
    return ok;
}

void updateFirstRunFlags(Studio& studio) {
    const device::DeviceState state = studio.context.deviceManager.state();
    studio.firstRun.setCableReady(state == device::DeviceState::RunningSilent ||
                                  state == device::DeviceState::RunningVoice);
    studio.firstRun.setPairingReady(studio.context.transport.sessionInfo().active);
}

void firstRunNext(Studio& studio, const std::filesystem::path& markerPath) {
    if (!studio.firstRun.advance() || !studio.firstRun.isDone()) {
        return;
    }
    studio.reportResult(!markerPath.empty() && writeFirstRunMarker(markerPath));
    studio.firstRunPending = false;
}

void firstRunNext(Studio& studio) {
    std::filesystem::path markerPath;
    try {
        markerPath = firstRunMarkerPath();
    } catch (const std::system_error&) {
        markerPath.clear();  // written as a failure below
    }
    firstRunNext(studio, markerPath);
}

void firstRunBack(Studio& studio) {
    studio.firstRun.back();
}

}  // namespace vellantro::ui
