// Steps shared by the frame loop tests of both platforms: turning until the studio
// stops drawing, until one frame was built, and waking the loop from another thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "ui/studio_frame_loop.h"
#include "ui/studio_window.h"

namespace vellantro::ui::testing {

using Clock = std::chrono::steady_clock;

// Turns until nothing was presented for `quiet`, within a generous bound.
inline void settle(StudioFrameLoop& loop, std::chrono::milliseconds quiet) {
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    auto lastPresent = Clock::now();
    std::uint64_t presented = loop.framesPresented();
    while (Clock::now() - lastPresent < quiet && Clock::now() < giveUp) {
        ASSERT_TRUE(loop.turn());
        if (loop.framesPresented() != presented) {
            presented = loop.framesPresented();
            lastPresent = Clock::now();
        }
    }
    ASSERT_LT(Clock::now(), giveUp) << "the studio never stopped drawing";
}

inline void wakeFromAnotherThread(StudioWindow& window) {
    std::thread([&window] { window.wake(); }).join();
}

// A frame may have been built just before, so the next one can be a turn later.
inline void turnUntilBuilt(StudioFrameLoop& loop) {
    const std::uint64_t built = loop.framesBuilt();
    for (int i = 0; i < 3 && loop.framesBuilt() == built; ++i) {
        ASSERT_TRUE(loop.turn());
    }
    ASSERT_EQ(loop.framesBuilt(), built + 1);
}

// Two idle seconds: a few cheap looks at the state, nothing drawn, and a loop that
// sleeps between them.
inline void expectNothingDrawnForTwoIdleSeconds(StudioFrameLoop& loop) {
    const std::uint64_t built = loop.framesBuilt();
    const std::uint64_t presented = loop.framesPresented();
    const auto idleEnd = Clock::now() + std::chrono::seconds(2);
    int turns = 0;
    while (Clock::now() < idleEnd) {
        ASSERT_TRUE(loop.turn());
        ++turns;
    }
    const auto looks = std::chrono::seconds(2) / StudioFrameLoop::kIdlePeriod;
    EXPECT_EQ(loop.framesPresented(), presented);
    EXPECT_LE(loop.framesBuilt() - built, static_cast<std::uint64_t>(looks) + 1);
    EXPECT_LE(turns, 2 * (looks + 2)) << "the loop sleeps between looks";
}

}  // namespace vellantro::ui::testing
