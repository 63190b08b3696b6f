// StudioFrameLoop: when to build a frame, and whether to show it.
#include "ui/studio_frame_loop.h"

#include <algorithm>

#include "imgui.h"
#include "ui/studio.h"
#include "ui/studio_window.h"

namespace vellantro::ui {

StudioFrameLoop::StudioFrameLoop(StudioWindow& window, Studio& studio)
    : window_(window), studio_(studio) {}

StudioFrameLoop::Clock::time_point StudioFrameLoop::nextDue(Clock::time_point now) const {
    // nextCheck_ is never earlier than one frame period after the last frame. A hidden
    // window only looks again now and then whether it shows.
    const bool active = !hidden_ && (urgent_ || now < activeUntil_ || studio_.animating());
    return active ? lastFrame_ + kFramePeriod : nextCheck_;
}

bool StudioFrameLoop::turn() {
    Clock::time_point now = Clock::now();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDue(now) - now);
    if (!window_.waitEvents(std::max(wait, std::chrono::milliseconds(0)))) {
        return false;
    }
    const StudioWindow::Events events = window_.takeEvents();
    now = Clock::now();
    urgent_ = urgent_ || events.input || events.woken || events.exposed;
    exposed_ = exposed_ || events.exposed;
    if (events.input) {
        activeUntil_ = now + kSettlePeriod / 4;  // hover and press states settle
    }
    if (!window_.drawable()) {
        hidden_ = true;
        nextCheck_ = now + kIdlePeriod;
        return true;
    }
    if (hidden_) {  // the picture was not kept while nothing showed
        hidden_ = false;
        urgent_ = exposed_ = true;
    }
    if (now < nextDue(now)) {
        return true;
    }

    if (!window_.beginFrame()) {
        return false;
    }
    studio_.frame();
    window_.endFrame();
    ++framesBuilt_;
    const bool changed = snapshot_.changed(ImGui::GetDrawData());
    if (changed || exposed_) {
        window_.present();
        ++framesPresented_;
    }
    if (changed) {
        lastChange_ = now;
    }
    const bool typing = ImGui::GetIO().WantTextInput;  // the caret blinks
    lastFrame_ = now;
    urgent_ = exposed_ = false;
    const bool settled = now - lastChange_ >= kSettlePeriod && !typing;
    nextCheck_ = now + (studio_.animating() || now < activeUntil_ ? kFramePeriod
                        : settled                                 ? kIdlePeriod
                                                                  : kLivePeriod);
    return true;
}

}  // namespace vellantro::ui
