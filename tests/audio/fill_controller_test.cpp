// FillController: hysteresis, anti-windup, the low-fill guard, the calm start after a
// restart, the base ratio and the bounds on the ratio and the trim's step.
#include "audio/fill_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace vellantro::audio {
namespace {

// Feeds made-up fill readings, in frames, to FillController and checks the resampling ratio it
// answers with; no audio is moved. Each update(fill, target, base) returns the ratio, and the test
// then reads the state behind it: smoothed fill, integrator, trim and whether a correction is
// running. That state carries over from one update to the next, so the order and number of updates
// matter, and each test builds its own controllers. A ratio above the base consumes the buffer
// more slowly, one below it faster.
constexpr double kTolerance = 1e-12;
// 30 ms at 48 kHz, the scale behind the messages below: 200 frames are about 4 ms, 400 about 8 ms.
constexpr double kTarget = 1440.0;

TEST(FillControllerTest, FillHeldAtTargetKeepsTheBaseRatio) {
    for (const double base : {1.0, 1.0 / 1.02, 1.0 / 0.98}) {
        FillController controller;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_NEAR(controller.update(kTarget, kTarget, base), base, kTolerance);
        }
        EXPECT_EQ(controller.integrator(), 0.0);
        EXPECT_FALSE(controller.correcting());
    }
}

TEST(FillControllerTest, HysteresisEngagesAboveAndReleasesBelowThresholds) {
    FillController controller;
    // One update is enough to probe a threshold: a new controller takes its first reading whole,
    // so the smoothed error is the full 150 frames at once.
    controller.update(kTarget + 150, kTarget);
    EXPECT_FALSE(controller.correcting()) << "an error of 150 frames is inside the band";
    EXPECT_EQ(controller.ratio(), 1.0);

    FillController low;
    low.update(kTarget - 200, kTarget);
    EXPECT_TRUE(low.correcting()) << "4 ms short of the target";
    EXPECT_GT(low.ratio(), 1.0) << "too empty: consume slower";

    FillController notYet;
    notYet.update(kTarget + 250, kTarget);
    EXPECT_FALSE(notYet.correcting()) << "too full engages only at 6 ms";
    FillController high;
    high.update(kTarget + 400, kTarget);
    EXPECT_TRUE(high.correcting());
    EXPECT_LT(high.ratio(), 1.0) << "too full: consume faster";
    // Back at the target the smoothed error decays; correction stops below 48 frames.
    int updates = 0;
    // The cap ends the loop if correction never releases; the assertion after it then reports that
    // instead of hanging.
    while (high.correcting() && updates < 5000) {
        high.update(kTarget, kTarget);
        ++updates;
    }
    ASSERT_FALSE(high.correcting());
    EXPECT_LT(std::fabs(high.smoothedFill() - kTarget), 48.0);
    EXPECT_GT(std::fabs(high.smoothedFill() - kTarget), 47.0) << "released at the first chance";
}

TEST(FillControllerTest, WithoutCorrectionTheIntegratorIsHeld) {
    FillController controller;
    for (int i = 0; i < 300; ++i) {
        controller.update(2400, kTarget);
    }
    ASSERT_TRUE(controller.correcting());
    const double wound = controller.integrator();
    ASSERT_LT(wound, 0.0);
    // The integrator may still move while a correction runs, so the value to compare with is read
    // only after release.
    while (controller.correcting()) {
        controller.update(kTarget, kTarget);
    }
    const double held = controller.integrator();
    for (int i = 0; i < 500; ++i) {
        // An error of 100 frames is not zero but too small to engage, so an integrator still
        // running would drift away from the held value within these 500 updates.
        controller.update(kTarget + 100, kTarget);
        ASSERT_EQ(controller.integrator(), held);
    }
    EXPECT_NEAR(controller.ratio(), 1.0 + held, kTolerance) << "ratio is base + integrator";
}

TEST(FillControllerTest, SaturatedOutputDoesNotWindUpTheIntegrator) {
    FillControllerConfig config;
    config.smoothing = 1.0;  // the smoothed fill is the reading
    FillController controller(config);
    const double base = 0.99;  // the phone runs fast; the bound leaves a trim of -1.6 %
    double wound = 0.0;
    for (int i = 0; i < 2000; ++i) {
        controller.update(20000, kTarget, base);
        wound = controller.integrator();
    }
    EXPECT_NEAR(controller.ratio(), 1.0 - config.maxDeviation, kTolerance);
    // A trim of -0.016 on the base of 0.99 puts the ratio at 0.974, its lower bound. Integrating
    // below -0.016 could not change the output and would only have to be undone later.
    EXPECT_GE(wound, -(base - (1.0 - config.maxDeviation)) - kTolerance)
        << "the integrator stops where the output saturates";
    // Back on target the trim returns at once instead of unwinding a wound integrator.
    for (int i = 0; i < 200; ++i) {
        // The fill is still 1000 frames too high, so some draining remains right. The check is
        // that the ratio leaves its bound by more than 0.001 within 200 updates, after 2000
        // updates of saturation.
        controller.update(kTarget + 1000, kTarget, base);
    }
    EXPECT_GT(controller.ratio(), 1.0 - config.maxDeviation + 0.001);
}

TEST(FillControllerTest, NearlyEmptyBufferIsNeverDrainedFaster) {
    FillControllerConfig config;
    config.smoothing = 0.0;  // the smoothed fill stays where the first reading put it
    FillController controller(config);
    controller.update(5000, kTarget, 1.0);  // far too full: the trim wants to drain
    for (int i = 0; i < 100; ++i) {
        controller.update(5000, kTarget, 1.0);
    }
    ASSERT_LT(controller.ratio(), 0.999);
    double previous = controller.ratio();
    for (int i = 0; i < 200; ++i) {
        // With no smoothing the loop still sees 5000 frames and would go on draining. Only a guard
        // that looks at the raw reading can bring the ratio back up.
        const double ratio = controller.update(100, kTarget, 1.0);  // the raw fill is low
        ASSERT_GE(ratio, previous - kTolerance) << "moves towards the base";
        ASSERT_LE(ratio, 1.0 + kTolerance) << "never past it";
        previous = ratio;
    }
    // Exact equality: the ratio has to land on the base, not just approach it.
    EXPECT_EQ(controller.ratio(), 1.0);
}

TEST(FillControllerTest, StartsCalmAfterARestart) {
    FillController controller;
    // 400 frames short is past the 200 that engage a new controller, so a ratio staying at 1.0 can
    // only come from the calm start.
    controller.restart(kTarget - 400);
    for (int i = 0; i < FillController::kCalmUpdates; ++i) {
        ASSERT_EQ(controller.update(kTarget - 400, kTarget), 1.0) << i;
    }
    controller.update(kTarget - 400, kTarget);
    EXPECT_TRUE(controller.correcting()) << "the usual threshold applies afterwards";
    // A large error is corrected at once, calm start or not.
    FillController far;
    far.restart(kTarget - 1000);
    far.update(kTarget - 1000, kTarget);
    EXPECT_TRUE(far.correcting());
}

TEST(FillControllerTest, RatioStaysBoundedAndTheTrimMovesInSmallSteps) {
    FillControllerConfig config;
    FillController controller(config);
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> fill(0, 12000);
    std::uniform_real_distribution<double> drift(-0.03, 0.03);
    double previousTrim = controller.trim();
    double lowest = 1.0;
    double highest = 1.0;
    double base = 1.0;
    for (int i = 0; i < 50000; ++i) {
        // Long runs of one regime push the loop into both bounds.
        const bool high = (i / 2000) % 2 == 0;
        // Changing the base every 3000 updates while the regime flips every 2000 gives jumps in
        // mid-regime (update 3000) as well as together with a flip (update 6000).
        if (i % 3000 == 0) {
            base = 1.0 + drift(random);
        }
        // Readings are 9000 to 12000 frames in the high regime and 0 to 750 in the low one, far to
        // either side of 1440. The drawn base can leave the permitted range, hence the clamp.
        const double ratio = controller.update(
            high ? 9000 + fill(random) / 4 : fill(random) / 16, kTarget,
            std::clamp(base, 1.0 - config.maxDeviation, 1.0 + config.maxDeviation));
        ASSERT_GE(ratio, 1.0 - config.maxDeviation - kTolerance);
        ASSERT_LE(ratio, 1.0 + config.maxDeviation + kTolerance);
        // The step limit is checked on the trim because a jump of the base may move the ratio
        // further in one update.
        ASSERT_LE(std::fabs(controller.trim() - previousTrim), config.maxStep + kTolerance);
        // Twice the deviation, since a base at one bound needs a trim that wide to take the ratio
        // to the other.
        ASSERT_LE(std::fabs(controller.integrator()), 2 * config.maxDeviation);
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
        previousTrim = controller.trim();
    }
    EXPECT_NEAR(lowest, 1.0 - config.maxDeviation, kTolerance) << "the run reaches the bound";
    EXPECT_NEAR(highest, 1.0 + config.maxDeviation, kTolerance);
}

TEST(FillControllerTest, ResetStateRestartsButKeepsConstants) {
    FillControllerConfig config;
    config.engageAboveThreshold = 1000.0;
    FillController controller(config);
    for (int i = 0; i < 50; ++i) {
        // 3040 frames of error exceed even the raised threshold, so there is state for the reset
        // to clear.
        controller.update(4000, 960);
    }
    controller.resetState();
    EXPECT_EQ(controller.ratio(), 1.0);
    EXPECT_EQ(controller.integrator(), 0.0);
    EXPECT_FALSE(controller.correcting());
    // The default threshold engages at 400 frames over, so 540 would start a correction if the
    // reset had restored the defaults.
    controller.update(1500, 960);
    EXPECT_EQ(controller.smoothedFill(), 1500.0)
        << "the first reading after a reset is taken whole";
    EXPECT_EQ(controller.ratio(), 1.0) << "540 frames of error are inside the kept threshold";
}

}  // namespace
}  // namespace vellantro::audio
