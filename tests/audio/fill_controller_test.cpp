// FillController: hysteresis, loss correction, anti-windup, the low-fill guard and the
// bounds on the ratio and its step.
#include "audio/fill_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace vellantro::audio {
namespace {

constexpr double kTolerance = 1e-12;

FillSnapshot fillOf(std::uint64_t frames, std::uint64_t underrun = 0, std::uint64_t overflow = 0) {
    return {frames, underrun, overflow};
}

TEST(FillControllerTest, FillHeldAtTargetKeepsRatioAtOne) {
    FillController controller;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(controller.update(fillOf(1440)), 1.0);
    }
    EXPECT_EQ(controller.integrator(), 0.0);
    EXPECT_FALSE(controller.correcting());
}

TEST(FillControllerTest, HysteresisEngagesAboveAndReleasesBelowThresholds) {
    FillController controller;
    controller.update(fillOf(1440 + 150));
    EXPECT_FALSE(controller.correcting()) << "an error of 150 frames is inside the band";
    EXPECT_EQ(controller.ratio(), 1.0);

    FillController high;
    high.update(fillOf(1440 + 200));
    EXPECT_TRUE(high.correcting());
    EXPECT_LT(high.ratio(), 1.0) << "too full: consume faster";
    // Back at the target the smoothed error decays; correction stops below 48 frames.
    int updates = 0;
    while (high.correcting() && updates < 1000) {
        high.update(fillOf(1440));
        ++updates;
    }
    ASSERT_FALSE(high.correcting());
    EXPECT_LT(std::fabs(high.smoothedFill() - 1440.0), 48.0);
    EXPECT_GT(std::fabs(high.smoothedFill() - 1440.0), 40.0) << "released at the first chance";
}

TEST(FillControllerTest, WithoutCorrectionTheIntegratorIsHeldAndSetsTheTarget) {
    FillController controller;
    for (int i = 0; i < 300; ++i) {
        controller.update(fillOf(2400));
    }
    ASSERT_TRUE(controller.correcting());
    const double wound = controller.integrator();
    ASSERT_LT(wound, 0.0);
    while (controller.correcting()) {
        controller.update(fillOf(1440));
    }
    const double held = controller.integrator();
    for (int i = 0; i < 500; ++i) {
        controller.update(fillOf(1440 + 100));
        ASSERT_EQ(controller.integrator(), held);
    }
    EXPECT_NEAR(controller.ratio(), 1.0 + held, kTolerance) << "target is 1 + integrator";
}

TEST(FillControllerTest, UnderrunLowersAndOverflowRaisesTheSmoothedFill) {
    FillController controller;
    controller.update(fillOf(1440));
    controller.update(fillOf(1440, 300, 0));
    EXPECT_DOUBLE_EQ(controller.smoothedFill(), 1140.0);
    controller.update(fillOf(1140, 0, 500));
    EXPECT_DOUBLE_EQ(controller.smoothedFill(), 1640.0);
}

TEST(FillControllerTest, SaturatedOutputDoesNotWindUpTheIntegrator) {
    FillControllerConfig config;
    config.smoothing = 1.0;  // the smoothed fill is the reading
    FillController controller(config);
    for (int i = 0; i < 400; ++i) {
        controller.update(fillOf(20000));
        ASSERT_EQ(controller.integrator(), 0.0) << "update " << i;
    }
    EXPECT_NEAR(controller.ratio(), 0.98, kTolerance);
    controller.update(fillOf(1440 + 1000));  // no longer clipped: integrates again
    EXPECT_NEAR(controller.integrator(), -1000 * config.integralGain, kTolerance);
}

// The guard: a raw fill below 720 while the computed target drains (below 1.0). The
// smoothed fill is frozen (smoothing 0) so the computed target stays below 1.0.
struct GuardCase {
    const char* name;
    std::function<void(FillController&)> drive;  // brings the ratio off 1.0
};

TEST(FillControllerTest, LowFillGuardWalksTheRatioToOneWithoutCrossing) {
    const GuardCase cases[] = {
        {"from below",
         [](FillController& c) {
             for (int i = 0; i < 100; ++i) {
                 c.update(fillOf(5000));
             }
         }},
        {"from above",
         [](FillController& c) {
             for (int i = 0; i < 100; ++i) {
                 c.update(fillOf(0));
             }
             c.update(fillOf(5000, 0, 5000));  // the overflow makes the target drain
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FillControllerConfig config;
        config.smoothing = 0.0;
        FillController controller(config);
        row.drive(controller);
        const double start = controller.ratio();
        ASSERT_GT(std::fabs(start - 1.0), 0.005);
        ASSERT_GT(controller.smoothedFill(), 1440.0 + 192.0);
        double previous = start;
        for (int i = 0; i < 200; ++i) {
            const double ratio = controller.update(fillOf(100));
            ASSERT_LE(std::fabs(ratio - previous), config.maxStep + kTolerance);
            ASSERT_LE(std::fabs(ratio - 1.0), std::fabs(previous - 1.0)) << "moves towards 1.0";
            if (start < 1.0) {
                ASSERT_LE(ratio, 1.0) << "never crosses 1.0";
            } else {
                ASSERT_GE(ratio, 1.0) << "never crosses 1.0";
            }
            previous = ratio;
        }
        EXPECT_EQ(controller.ratio(), 1.0);
    }
}

TEST(FillControllerTest, RatioStaysBoundedAndMovesInSmallSteps) {
    FillController controller;
    std::mt19937 random(1234);
    std::uniform_int_distribution<std::uint64_t> fill(0, 12000);
    std::uniform_int_distribution<int> event(0, 9);
    double previous = controller.ratio();
    double lowest = 1.0;
    double highest = 1.0;
    for (int i = 0; i < 50000; ++i) {
        // Long runs of one regime push the loop into both bounds.
        const bool high = (i / 2000) % 2 == 0;
        const int e = event(random);
        // Underruns happen when the buffer runs low, overflows when it is full.
        const FillSnapshot s = high ? fillOf(9000 + fill(random) / 4, 0, e == 1 ? 4096 : 0)
                                    : fillOf(fill(random) / 16, e == 0 ? 480 : 0, 0);
        const double ratio = controller.update(s);
        ASSERT_GE(ratio, 0.98 - kTolerance);
        ASSERT_LE(ratio, 1.02 + kTolerance);
        ASSERT_LE(std::fabs(ratio - previous), 0.0001 + kTolerance);
        ASSERT_LE(std::fabs(controller.integrator()), 0.02);
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
        previous = ratio;
    }
    EXPECT_NEAR(lowest, 0.98, kTolerance) << "the run reaches the lower bound";
    EXPECT_GT(highest, 1.01) << "and drives well above 1.0";
}

TEST(FillControllerTest, ResetStateRestartsButKeepsConstants) {
    FillControllerConfig config;
    config.targetFillFrames = 960.0;
    FillController controller(config);
    for (int i = 0; i < 50; ++i) {
        controller.update(fillOf(4000));
    }
    controller.resetState();
    EXPECT_EQ(controller.ratio(), 1.0);
    EXPECT_EQ(controller.integrator(), 0.0);
    EXPECT_FALSE(controller.correcting());
    controller.update(fillOf(960));
    EXPECT_EQ(controller.smoothedFill(), 960.0) << "the first reading after a reset is taken whole";
    EXPECT_EQ(controller.ratio(), 1.0);
}

}  // namespace
}  // namespace vellantro::audio
