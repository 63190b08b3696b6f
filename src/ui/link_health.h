// The phone link's health in the studio: a 30 s history of the receive pipeline's fill
// and target for the connection page's plot, the drawing of the live figures and the
// totals, and the user's extra-buffer setting with its file ("link.settings" beside the
// studio settings). Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "audio/link_stats.h"
#include "core/message_key.h"

namespace vellantro::audio {
class ReceivePipeline;
}
namespace vellantro::net {
class Transport;
}

namespace vellantro::ui {

class Studio;

class LinkHealth {
  public:
    static constexpr std::size_t kHistoryPoints = 300;  // 30 s at 10 per second
    static constexpr double kPointIntervalS = 0.1;
    static constexpr int kMaxMarginMs = 100;

    // Reads the margin from `file` (missing or unreadable: 0) and gives it to the
    // pipeline, which may be null (no phone pipeline, as in some tests).
    void attach(audio::ReceivePipeline* pipeline, std::filesystem::path file);

    // Takes a reading; adds a history point when one is due at `nowS` (any clock) and
    // datagrams arrived since the last one.
    const audio::LinkStats& sample(double nowS);

    // The user moved the margin: applied at once, and written to the file when `save`.
    // False when the file could not be written (the margin still applies for this run).
    bool setMargin(int ms, bool save);
    int margin() const { return marginMs_; }

    const audio::LinkStats& stats() const { return stats_; }
    bool attached() const { return pipeline_ != nullptr; }
    // Oldest first: `count` points of fill and target, milliseconds.
    std::size_t history(std::array<float, kHistoryPoints>& fill,
                        std::array<float, kHistoryPoints>& target) const;

  private:
    audio::ReceivePipeline* pipeline_ = nullptr;
    std::filesystem::path file_;
    int marginMs_ = 0;
    audio::LinkStats stats_;
    std::array<float, kHistoryPoints> fill_{};
    std::array<float, kHistoryPoints> target_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    double lastPointS_ = -1e9;
    std::uint64_t receivedAtLastPoint_ = 0;
};

// What the header and the connection page say of the session: ui.disconnected,
// ui.connected_app or ui.connected_browser.
core::MessageKey phoneConnectionKey(const net::Transport& transport);

// The connection page's section: live figures, the plot and the margin slider.
void drawLinkHealth(Studio& studio);
// The diagnostics page's lines: totals since the host started.
void drawLinkTotals(Studio& studio);

}  // namespace vellantro::ui
