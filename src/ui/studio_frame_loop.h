// The studio's main loop, one turn at a time: sleep until something can change the
// picture, build a GUI frame when one is due, and draw it only when its draw lists
// differ from the picture on screen. Main thread only.
//
// A frame is due at once (at most once per kFramePeriod) after input, a wake-up, an
// exposure or while an animation runs; otherwise the loop looks at most kLivePeriod
// after the last change (so moving meters refresh at 15 Hz) and kIdlePeriod
// once nothing changed for kSettlePeriod. Building a frame costs a fraction of drawing
// one with a software rasterizer, and a window that shows nothing (minimised, hidden,
// covered) builds none at all.
#pragma once

#include <chrono>
#include <cstdint>

#include "ui/draw_snapshot.h"

namespace vellantro::ui {

class Studio;
class StudioWindow;

class StudioFrameLoop {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFramePeriod = std::chrono::milliseconds(16);
    static constexpr auto kLivePeriod = std::chrono::milliseconds(67);
    static constexpr auto kIdlePeriod = std::chrono::milliseconds(250);
    static constexpr auto kSettlePeriod = std::chrono::milliseconds(1000);

    // Both outlive the loop.
    StudioFrameLoop(StudioWindow& window, Studio& studio);

    // One turn; false when the window closed (or has no render target).
    bool turn();

    std::uint64_t framesBuilt() const { return framesBuilt_; }
    std::uint64_t framesPresented() const { return framesPresented_; }

  private:
    Clock::time_point nextDue(Clock::time_point now) const;

    StudioWindow& window_;
    Studio& studio_;
    DrawSnapshot snapshot_;
    Clock::time_point lastFrame_{};
    Clock::time_point lastChange_{};
    Clock::time_point nextCheck_{};
    Clock::time_point activeUntil_{};
    bool urgent_ = true;   // the first turn builds a frame
    bool exposed_ = true;  // and presents it
    bool hidden_ = false;
    std::uint64_t framesBuilt_ = 0;
    std::uint64_t framesPresented_ = 0;
};

}  // namespace vellantro::ui
