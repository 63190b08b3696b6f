#include "host/instance_guard.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "support/temp_dir.h"

namespace vellantro {
namespace {

// In real use the request comes from another process; another thread stands in for it
// (on Windows the mutex is recursive for the thread that owns it, so a request from
// the holder's own thread would acquire it at once).
ShutdownResult requestFromElsewhere(std::uint32_t timeoutMs) {
    return std::async(std::launch::async, requestShutdown, timeoutMs).get();
}

// The runtime folder is redirected into a temporary folder for every test.
class InstanceGuardTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
};

TEST_F(InstanceGuardTest, NoHostMeansNotRunning) {
    EXPECT_EQ(requestFromElsewhere(0), ShutdownResult::NotRunning);
    EXPECT_EQ(requestFromElsewhere(50), ShutdownResult::NotRunning);
}

TEST_F(InstanceGuardTest, RequestReachesEveryHostAndFollowsOnlyTheHolder) {
    auto first = std::make_unique<InstanceGuard>();
    InstanceGuard second;
    EXPECT_TRUE(first->ownsInstance());
    EXPECT_FALSE(second.ownsInstance());
    EXPECT_FALSE(first->shutdownRequested());

    EXPECT_EQ(requestFromElsewhere(0), ShutdownResult::StillRunning);
    EXPECT_TRUE(first->shutdownRequested());
    EXPECT_TRUE(second.shutdownRequested());

    // A host starting while the request still stands sees it at once.
    InstanceGuard late;
    EXPECT_TRUE(late.shutdownRequested());

    first.reset();
    // The holder is gone; the remaining hosts do not hold the lock.
    EXPECT_EQ(requestFromElsewhere(0), ShutdownResult::NotRunning);
}

TEST_F(InstanceGuardTest, RequestEndsWithTheLastHost) {
    {
        InstanceGuard host;
        EXPECT_EQ(requestFromElsewhere(0), ShutdownResult::StillRunning);
        EXPECT_TRUE(host.shutdownRequested());
    }
    InstanceGuard next;
    EXPECT_TRUE(next.ownsInstance());
    EXPECT_FALSE(next.shutdownRequested());
}

}  // namespace
}  // namespace vellantro
