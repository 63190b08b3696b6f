// The diagnostics page: network, soundboard and device counters, the log file and the
// sound library's memory use. Main thread, inside the studio frame.
#include <system_error>

#include "core/logger.h"
#include "device/device_manager.h"
#include "imgui.h"
#include "net/transport.h"
#include "platform/utf8.h"
#include "ui/link_health.h"
#include "ui/pages.h"
#include "ui/studio.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

// The ui_format_counter text serves as the printf format and gets a string, then an unsigned long
// long, so a translation must keep those two conversions in that order. The cast is needed because
// std::uint64_t may be a different type from the one the format names.
void counterLine(const Studio& studio, core::MessageKey label, std::uint64_t count) {
    ImGui::Text(studio.text(core::MessageKey::ui_format_counter).c_str(),
                studio.text(label).c_str(), static_cast<unsigned long long>(count));
}

}  // namespace

void drawDiagnosticsPage(Studio& studio) {
    // Padded like the other pages, so nothing touches the panel edge.
    if (!beginPaddedChild("##diagnostics")) {
        // EndChild is owed even when there is nothing to draw; returning without it would
        // unbalance ImGui's window stack.
        ImGui::EndChild();
        return;
    }
    const net::TransportCounters network = studio.context.transport.counters();
    counterLine(studio, core::MessageKey::ui_network_received, network.datagramsAccepted);
    counterLine(studio, core::MessageKey::ui_network_rejected, network.datagramsRejected);
    drawLinkTotals(studio);

    const playback::SoundboardStats sounds = studio.context.soundboard.stats();
    ImGui::Text(studio.text(core::MessageKey::ui_format_count).c_str(),
                studio.text(core::MessageKey::ui_voices).c_str(),
                static_cast<int>(sounds.activeVoices));
    counterLine(studio, core::MessageKey::ui_steals, sounds.steals);
    // Two sources share this line: 3 soundboard underruns and 2 voice shortfalls show as 5.
    counterLine(studio, core::MessageKey::ui_underruns,
                sounds.underruns + studio.context.deviceManager.voiceShortfalls());
    counterLine(studio, core::MessageKey::ui_cable_underruns,
                studio.context.deviceManager.cableUnderruns());

    ImGui::TextUnformatted(studio.text(core::MessageKey::ui_log_file).c_str());
    std::string logPath;
    // The exception must not leave this function, or the EndChild below would be skipped. A path
    // that cannot be converted shows as an empty text instead, and the page goes on.
    try {
        logPath = platform::pathToUtf8(studio.context.logger.path());
    } catch (const std::system_error&) {
        logPath.clear();
    }
    wrappedText(studio, logPath);
    wrappedText(studio, studio.pads.library().usageLine(studio.catalog));
    ImGui::EndChild();
}

}  // namespace vellantro::ui
