/*
 * Checks the first-run marker on disk and the steps of the first-run guide. The marker tests use a
 * temporary folder: without a regular file at the path the guide is still needed, and writing the
 * marker ends that. The step test takes one FirstRunSteps from input through cable and pairing to
 * done, switching the readiness flags on and off along the way.
 */
#include "ui/first_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace vellantro::ui {
namespace {

// The "nested" folder does not exist yet, so the write has to create it.
TEST(FirstRunMarker, WriteThenPresent) {
    testing::TempDir dir;
    const auto path = dir.path() / "nested" / "first-run.json";
    EXPECT_TRUE(firstRunNeeded(path));
    ASSERT_TRUE(writeFirstRunMarker(path));
    EXPECT_FALSE(firstRunNeeded(path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "{\"first_run_complete\":true,\"release\":\"0.1.0\"}\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nested" / "first-run.json.tmp"));
}

TEST(FirstRunMarker, AnyRegularFileCountsEvenEmpty) {
    testing::TempDir dir;
    const auto path = dir.path() / "first-run.json";
    std::ofstream(path).close();
    EXPECT_FALSE(firstRunNeeded(path));
}

TEST(FirstRunMarker, FolderInTheWay) {
    testing::TempDir dir;
    const auto path = dir.path() / "first-run.json";
    std::filesystem::create_directory(path);
    EXPECT_TRUE(firstRunNeeded(path));
    EXPECT_FALSE(writeFirstRunMarker(path));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "first-run.json.tmp"));
}

TEST(FirstRunMarker, PathUsesDataFolder) {
    testing::TempDir dir;
    testing::ScopedDataHome home(dir.path());
    EXPECT_EQ(firstRunMarkerPath().filename(), "first-run.json");
    // The marker sits one folder below the data home, hence two parent steps.
    EXPECT_EQ(firstRunMarkerPath().parent_path().parent_path(), dir.path());
}

TEST(FirstRunSteps, WalksForwardOnlyWhenReady) {
    FirstRunSteps s;
    EXPECT_EQ(s.stepText(), core::MessageKey::firstrun_step_input);
    EXPECT_FALSE(s.canAdvance());
    EXPECT_FALSE(s.advance());
    EXPECT_FALSE(s.back());
    s.setInputReady(true);
    ASSERT_TRUE(s.advance());
    EXPECT_EQ(s.stepText(), core::MessageKey::firstrun_step_cable);
    EXPECT_FALSE(s.advance());
    s.setCableReady(true);
    ASSERT_TRUE(s.advance());
    // The cable may stop after step 1 was passed: the guide stays where it is.
    s.setCableReady(false);
    EXPECT_EQ(s.stepText(), core::MessageKey::firstrun_step_pairing);
    EXPECT_TRUE(s.back());
    EXPECT_EQ(s.step(), 1);
    // The cable flag was cleared while step 2 was showing, so step 1 holds the guide again.
    EXPECT_FALSE(s.advance());
    s.setCableReady(true);
    s.setPairingReady(true);
    EXPECT_TRUE(s.advance());
    EXPECT_TRUE(s.advance());
    EXPECT_TRUE(s.isDone());
    EXPECT_EQ(s.stepText(), core::MessageKey::firstrun_done);
    // Once done, canAdvance() stays true although advance() and back() both refuse, so
    // canAdvance() alone does not promise a move.
    EXPECT_TRUE(s.canAdvance());
    EXPECT_FALSE(s.advance());
    EXPECT_FALSE(s.back());
}

}  // namespace
}  // namespace vellantro::ui
