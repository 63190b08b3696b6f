#include "host/instance_guard.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.h"

namespace vellantro {
namespace {

// The runtime folder is redirected into a temporary folder for every test.
class InstanceGuardTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST_F(InstanceGuardTest, NoHostMeansNotRunning) {
    EXPECT_EQ(requestShutdown(0), ShutdownResult::NotRunning);
    EXPECT_EQ(requestShutdown(50), ShutdownResult::NotRunning);
}

TEST_F(InstanceGuardTest, RequestReachesEveryHostAndFollowsOnlyTheHolder) {
    auto first = std::make_unique<InstanceGuard>();
    InstanceGuard second;
    EXPECT_TRUE(first->ownsInstance());
    EXPECT_FALSE(second.ownsInstance());
    EXPECT_FALSE(first->shutdownRequested());

    EXPECT_EQ(requestShutdown(0), ShutdownResult::StillRunning);
    EXPECT_TRUE(first->shutdownRequested());
    EXPECT_TRUE(second.shutdownRequested());

    // A host starting while the request still stands sees it at once.
    InstanceGuard late;
    EXPECT_TRUE(late.shutdownRequested());

    first.reset();
    // The holder is gone; the remaining hosts do not hold the lock.
    EXPECT_EQ(requestShutdown(0), ShutdownResult::NotRunning);
}

TEST_F(InstanceGuardTest, RequestEndsWithTheLastHost) {
    {
        InstanceGuard host;
        EXPECT_EQ(requestShutdown(0), ShutdownResult::StillRunning);
        EXPECT_TRUE(host.shutdownRequested());
    }
    InstanceGuard next;
    EXPECT_TRUE(next.ownsInstance());
    EXPECT_FALSE(next.shutdownRequested());
}

}  // namespace
}  // namespace vellantro
