// The connection page's commands and the first-run guide's buttons. Main thread.
#include "ui/connection_commands.h"

#include <system_error>

#include "core/logger.h"
#include "device/cable_detection.h"
#include "device/cable_maker.h"
#include "net/transport.h"
#include "platform/utf8.h"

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
    bindDetectedCable(studio);
    return ok;
}

bool bindDetectedCable(Studio& studio) {
    device::DeviceManager& devices = studio.context.deviceManager;
    // A bound cable stays bound while released or suspended; only none at all counts.
    if (devices.boundCable().has_value()) {
        return false;
    }
    for (const device::CableCandidate& candidate : devices.listCandidates()) {
        // One attempt per cable that appears: a cable that will not start is not tried
        // again every frame.
        if (candidate.isCable && candidate.render.id != studio.autoBoundCable) {
            studio.autoBoundCable = candidate.render.id;
            // Not saved: nobody chose it, and a start binds the first cable anyway.
            const bool ok = devices.switchTo(device::cableKeyOf(candidate));
            studio.reportResult(ok);
            return ok;
        }
    }
    return false;
}

bool createCable(Studio& studio) {
    if (studio.cableMaker == nullptr) {
        return false;
    }
    const device::CableMakeResult result = studio.cableMaker->make();
    const bool ok =
        result == device::CableMakeResult::Made || result == device::CableMakeResult::AlreadyThere;
    if (!ok) {
        const std::string message =
            studio.catalog.format(core::MessageKey::device_cable_create_failed,
                                  {{"reason", device::cableMakeResultName(result)}});
        studio.commandMessage = message;
        studio.context.logger.write(core::LogLevel::Error, message);
        return false;
    }
    studio.context.logger.write(core::LogLevel::Info,
                                std::string("cable maker: ") + device::cableMakeResultName(result));
    // The server's own device event would bring the cable too; a listing now binds it
    // before the next frame.
    refreshDevices(studio);
    studio.saveSettings();  // the cable the user asked for is the one to come back to
    studio.showNotice(studio.text(core::MessageKey::device_cable_created));
    return true;
}

bool keepCable(Studio& studio) {
    if (studio.cableMaker == nullptr) {
        return false;
    }
    const device::CableKeepResult result = studio.cableMaker->keepAcrossLogins();
    const bool ok =
        result == device::CableKeepResult::Kept || result == device::CableKeepResult::AlreadyKept;
    std::string file;
    try {
        file = platform::pathToUtf8(studio.cableMaker->keepFile());
    } catch (const std::system_error&) {
        file.clear();
    }
    studio.commandMessage =
        ok ? studio.catalog.format(core::MessageKey::device_cable_kept, {{"file", file}})
           : studio.catalog.format(core::MessageKey::device_cable_keep_failed,
                                   {{"reason", device::cableKeepResultName(result)}});
    studio.context.logger.write(ok ? core::LogLevel::Info : core::LogLevel::Error,
                                studio.commandMessage);
    return ok;
}

bool applyBrowserPhone(Studio& studio, bool enabled, std::uint16_t port) {
    studio.browserPhoneEnabled = enabled;
    studio.browserPhonePort = port;
    const bool ok = studio.browserPhone == nullptr || studio.browserPhone->apply(enabled, port);
    studio.saveSettings();
    if (!ok) {
        studio.commandMessage = studio.text(core::MessageKey::ui_browser_not_running);
        studio.context.logger.write(core::LogLevel::Error, studio.commandMessage);
    }
    return ok;
}

bool renewBrowserCertificate(Studio& studio) {
    const bool ok = studio.browserPhone != nullptr && studio.browserPhone->renewCertificate();
    studio.reportResult(ok);
    return ok;
}

void updateFirstRunFlags(Studio& studio) {
    // The input source always has a value (the phone unless the PC was chosen), and the
    // choice shown is a choice made.
    studio.firstRun.setInputReady(true);
    bindDetectedCable(studio);
    const device::DeviceState state = studio.context.deviceManager.state();
    studio.firstRun.setCableReady(state == device::DeviceState::RunningSilent ||
                                  state == device::DeviceState::RunningVoice);
    studio.firstRun.setPairingReady(studio.context.transport.sessionInfo().active);
}

void firstRunNext(Studio& studio, const std::filesystem::path& markerPath) {
    if (!studio.firstRun.advance() || !studio.firstRun.isDone()) {
        return;
    }
    const bool written = !markerPath.empty() && writeFirstRunMarker(markerPath);
    studio.reportResult(written);
    studio.firstRunPending = false;
    if (written) {
        studio.showNotice(studio.text(core::MessageKey::firstrun_done));
    }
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
