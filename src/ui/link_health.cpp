// LinkHealth: the fill/target history, the margin file, and the connection page's and
// diagnostics page's link sections. Main thread.
#include "ui/link_health.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "audio/receive_pipeline.h"
#include "imgui.h"
#include "net/transport.h"
#include "platform/atomic_file.h"
#include "ui/studio.h"
#include "ui/studio_settings.h"
#include "ui/widgets.h"

namespace vellantro::ui {
namespace {

// Tracks how full the phone's audio buffer runs against its target, keeps the user's extra margin,
// and draws both with the loss figures. attach comes first: until it supplies a pipeline, both
// page sections draw nothing. Each section then calls sample, which refreshes the shared stats and
// may add a point to a ring that history unrolls for the plot. setMargin hands the slider's value
// to the pipeline at once and writes it to the file on request, where a later attach reads it
// back.
constexpr int kLinkFileVersion = 1;
constexpr float kPlotHeight = 80.0f;
constexpr float kPlotFloorMs = 50.0f;  // the plot's scale never goes below this

// The precision is passed through the format's star, so fixed(2.34, 1) gives "2.3". Text beyond 31
// characters is cut off by snprintf.
std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string whole(std::uint64_t value) {
    return std::to_string(value);
}

// Two lines over one frame: the fill in the accent colour, the target darker.
void drawPlot(const Studio& studio, const LinkHealth& health) {
    std::array<float, LinkHealth::kHistoryPoints> fill{};
    std::array<float, LinkHealth::kHistoryPoints> target{};
    const std::size_t n = health.history(fill, target);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The lower bound keeps the width, and so the step between points, positive in a very narrow
    // window.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 100.0f);
    // Painting through the draw list does not advance the layout, so this empty item reserves the
    // space for the plot.
    ImGui::Dummy(ImVec2(width, kPlotHeight));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
    draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + kPlotHeight), frame);
    // A line needs two points. With none, n - 1 below would also wrap around, since n is unsigned.
    if (n < 2) {
        return;
    }
    float top = kPlotFloorMs;
    for (std::size_t i = 0; i < n; ++i) {
        top = std::max({top, fill[i], target[i]});
    }
    // Headroom above the highest value: a peak of 120 ms gives a scale of 132 ms, and a peak of 50
    // ms or less gives 55 ms.
    top *= 1.1f;
    const float step = width / static_cast<float>(LinkHealth::kHistoryPoints - 1);
    // The newest point sits on the right edge and a short history grows leftwards. With a width of
    // 598 the step is 2, so 100 points start 400 pixels in from the left.
    const float left = origin.x + width - step * static_cast<float>(n - 1);
    const auto point = [&](std::size_t i, float ms) {
        // Screen y grows downwards, so the share is inverted: 0 ms lies on the bottom edge.
        return ImVec2(left + step * static_cast<float>(i),
                      origin.y + kPlotHeight * (1.0f - std::clamp(ms / top, 0.0f, 1.0f)));
    };
    const ImVec4 a{studio.accent[0], studio.accent[1], studio.accent[2], 1.0f};
    const ImU32 fillColour = ImGui::ColorConvertFloat4ToU32(a);
    const ImU32 targetColour =
        ImGui::ColorConvertFloat4ToU32(ImVec4(a.x * 0.45f, a.y * 0.45f, a.z * 0.45f, 1.0f));
    for (std::size_t i = 1; i < n; ++i) {
        // The target is drawn first so that the fill stays visible where the two lines cross.
        draw->AddLine(point(i - 1, target[i - 1]), point(i, target[i]), targetColour, 2.0f);
        draw->AddLine(point(i - 1, fill[i - 1]), point(i, fill[i]), fillColour, 1.5f);
    }
}

}  // namespace

void LinkHealth::attach(audio::ReceivePipeline* pipeline, std::filesystem::path file) {
    pipeline_ = pipeline;
    file_ = std::move(file);
    // Reset before reading, so a missing file, another version or a bad value leaves 0 and not the
    // margin of an earlier attach.
    marginMs_ = 0;
    std::string bytes;
    if (!file_.empty() && readSettingsFile(file_, bytes) == SettingsFileRead::Read) {
        SettingsReader reader(bytes);
        std::int64_t version = 0;
        std::int64_t margin = 0;
        // The version is read with equal lower and upper bounds, so a file with another version is
        // refused before its margin is looked at.
        if (reader.readInteger(version, kLinkFileVersion, kLinkFileVersion) &&
            reader.readInteger(margin, 0, kMaxMarginMs)) {
            marginMs_ = static_cast<int>(margin);
        }
    }
    // The pipeline is told even when the margin is 0, so that it agrees with what margin()
    // returns.
    if (pipeline_ != nullptr) {
        pipeline_->setMarginMs(static_cast<std::uint32_t>(marginMs_));
    }
}

bool LinkHealth::setMargin(int ms, bool save) {
    // attach refuses a stored margin outside 0 to 100, so clamping here also keeps the written
    // file readable: 130 is applied and saved as 100.
    marginMs_ = std::clamp(ms, 0, kMaxMarginMs);
    if (pipeline_ != nullptr) {
        pipeline_->setMarginMs(static_cast<std::uint32_t>(marginMs_));
    }
    if (!save) {
        return true;
    }
    if (file_.empty()) {
        return false;
    }
    SettingsWriter writer;
    writer.integer(kLinkFileVersion).integer(marginMs_).endLine();
    // A failure to create the folder is not reported here; the result returned is that of the
    // write that follows.
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    return platform::writeFileAtomically(file_, writer.text());
}

const audio::LinkStats& LinkHealth::sample(double nowS) {
    // Without a pipeline the last reading is returned, which is the default one if none was ever
    // taken.
    if (pipeline_ == nullptr) {
        return stats_;
    }
    stats_ = pipeline_->linkStats();
    // The plot moves only while the phone streams: an idle studio draws nothing new.
    const bool streaming = stats_.datagramsReceived != receivedAtLastPoint_;
    // lastPointS_ starts far in the past, so the first streaming sample is due at once. Both marks
    // move only when a point is taken, so a datagram that arrives between points still counts for
    // the next one, and a long gap yields one point, not a burst.
    if (streaming && nowS - lastPointS_ >= kPointIntervalS) {
        receivedAtLastPoint_ = stats_.datagramsReceived;
        lastPointS_ = nowS;
        fill_[next_] = static_cast<float>(stats_.fillMs);
        target_[next_] = static_cast<float>(stats_.targetMs);
        // next_ is the slot to write next. Once count_ reaches 300 that slot holds the oldest
        // point, which the next write replaces.
        next_ = (next_ + 1) % kHistoryPoints;
        count_ = std::min(count_ + 1, kHistoryPoints);
    }
    return stats_;
}

std::size_t LinkHealth::history(std::array<float, kHistoryPoints>& fill,
                                std::array<float, kHistoryPoints>& target) const {
    // Finds the oldest point. With 5 points and next_ at 5 it is slot 0; with a full ring and
    // next_ at 20 it is slot 20. Adding the size before subtracting keeps the unsigned sum from
    // wrapping below zero.
    const std::size_t first = (next_ + kHistoryPoints - count_) % kHistoryPoints;
    for (std::size_t i = 0; i < count_; ++i) {
        fill[i] = fill_[(first + i) % kHistoryPoints];
        target[i] = target_[(first + i) % kHistoryPoints];
    }
    // Elements of the caller's arrays from this count onwards are left as they were.
    return count_;
}

namespace {

// The loss line and the stood-in line, live on the connection page and as totals on the
// diagnostics page.
void drawLossLines(Studio& studio, const audio::LinkStats& s) {
    using core::MessageKey;
    const core::LocaleCatalog& c = studio.catalog;
    // The late count comes from the transport's counters; the other figures in these lines come
    // from the pipeline's reading.
    const std::uint64_t late = studio.context.transport.counters().datagramsLate;
    wrappedText(studio,
                c.format(MessageKey::ui_link_loss, {{"percent", fixed(s.recentLossPercent, 1)},
                                                    {"lost", whole(s.datagramsLost)},
                                                    {"late", whole(late)}}));
    wrappedText(studio, c.format(MessageKey::ui_link_concealed, {{"lost", fixed(s.concealedMs, 0)},
                                                                 {"dry", fixed(s.underrunMs, 0)}}));
}

}  // namespace

core::MessageKey phoneConnectionKey(const net::Transport& transport) {
    // The browser is asked first, so an active browser session is named as such whatever
    // sessionInfo reports.
    if (transport.browserSessionActive()) {
        return core::MessageKey::ui_connected_browser;
    }
    return transport.sessionInfo().active ? core::MessageKey::ui_connected_app
                                          : core::MessageKey::ui_disconnected;
}

void drawLinkHealth(Studio& studio) {
    LinkHealth& health = studio.linkHealth;
    if (!health.attached()) {
        return;
    }
    // One reading serves the whole section. It is taken before the plot, so a point added now is
    // already drawn in this frame.
    const audio::LinkStats& s = health.sample(ImGui::GetTime());
    const core::LocaleCatalog& c = studio.catalog;
    using core::MessageKey;
    ImGui::Separator();
    wrappedText(studio, studio.text(MessageKey::ui_link_health));
    const MessageKey kind = phoneConnectionKey(studio.context.transport);
    if (kind != MessageKey::ui_disconnected) {
        wrappedText(studio, studio.text(kind == MessageKey::ui_connected_browser
                                            ? MessageKey::ui_link_via_browser
                                            : MessageKey::ui_link_via_app));
    }
    drawLossLines(studio, s);
    wrappedText(studio, c.format(MessageKey::ui_link_jitter, {{"ms", fixed(s.jitterP95Ms, 0)}}));
    wrappedText(studio, c.format(MessageKey::ui_link_buffer,
                                 {{"fill", fixed(s.fillMs, 0)}, {"target", fixed(s.targetMs, 0)}}));
    wrappedText(studio, c.format(MessageKey::ui_link_drift, {{"ppm", fixed(s.driftPpm, 0)}}));
    wrappedText(studio, c.format(MessageKey::ui_link_delay, {{"ms", fixed(s.delayMs, 0)}}));
    wrappedText(studio, studio.text(MessageKey::ui_link_plot));
    drawPlot(studio, health);
    // The slider edits this copy; setMargin is what changes the stored value.
    int margin = health.margin();
    ImGui::TextUnformatted(studio.text(MessageKey::ui_link_margin).c_str());
    if (ImGui::SliderInt("##link-margin", &margin, 0, LinkHealth::kMaxMarginMs, "%d ms",
                         ImGuiSliderFlags_AlwaysClamp)) {
        health.setMargin(margin, false);  // heard at once, written when let go
    }
    // This asks about the last item drawn, so it must stay directly after the slider. It is true
    // once, when an edit ends, which gives one file write per drag and not one per frame.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        studio.reportResult(health.setMargin(margin, true));
    }
}

void drawLinkTotals(Studio& studio) {
    LinkHealth& health = studio.linkHealth;
    if (!health.attached()) {
        return;
    }
    // Sampling here too keeps the plot's history growing while this page is the one drawn.
    const audio::LinkStats& s = health.sample(ImGui::GetTime());
    drawLossLines(studio, s);
    wrappedText(studio, studio.catalog.format(core::MessageKey::ui_link_restarts,
                                              {{"count", whole(s.discontinuities)},
                                               {"trimmed", fixed(s.trimmedMs, 0)}}));
}

}  // namespace vellantro::ui
