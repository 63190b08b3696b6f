// The named mutex and event protocol between hosts and a shutdown requester, with the
// requester on its own thread: a Windows mutex is recursive for the thread that owns it,
// so a request from the holder's own thread would acquire it at once.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "host/instance_guard.h"

namespace vellantro {
namespace {

constexpr std::uint32_t kWaitMs = 15000;

std::future<ShutdownResult> requestOnAnotherThread(std::uint32_t timeoutMs) {
    return std::async(std::launch::async, [timeoutMs] { return requestShutdown(timeoutMs); });
}

bool objectExists(bool mutex) {
    HANDLE h = mutex ? OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Vellantro.Instance")
                     : OpenEventW(SYNCHRONIZE, FALSE, L"Local\\Vellantro.Shutdown");
    if (h == nullptr) {
        return false;
    }
    CloseHandle(h);
    return true;
}

TEST(Win32InstanceGuard, NoHostMeansNotRunningAndCreatesNothing) {
    EXPECT_EQ(requestOnAnotherThread(0).get(), ShutdownResult::NotRunning);
    EXPECT_EQ(requestOnAnotherThread(200).get(), ShutdownResult::NotRunning);
    EXPECT_FALSE(objectExists(true));
    EXPECT_FALSE(objectExists(false));
}

TEST(Win32InstanceGuard, EveryHostSeesTheRequestAndTheWaitFollowsTheHolder) {
    auto holder = std::make_unique<InstanceGuard>();
    auto second = std::make_unique<InstanceGuard>();
    EXPECT_TRUE(holder->ownsInstance());
    EXPECT_FALSE(second->ownsInstance());
    EXPECT_FALSE(holder->shutdownRequested());
    EXPECT_FALSE(second->shutdownRequested());

    EXPECT_EQ(requestOnAnotherThread(0).get(), ShutdownResult::StillRunning);
    EXPECT_TRUE(holder->shutdownRequested());
    EXPECT_TRUE(second->shutdownRequested());
    // A host started while the event is still set stops at its first look.
    auto late = std::make_unique<InstanceGuard>();
    EXPECT_TRUE(late->shutdownRequested());
    EXPECT_FALSE(late->ownsInstance());

    // A waiting request returns only once the holder has let go of the mutex.
    auto waiting = requestOnAnotherThread(kWaitMs);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    holder.reset();
    EXPECT_EQ(waiting.get(), ShutdownResult::Stopped);

    // The other hosts never held the mutex: nobody is running as far as requests go.
    EXPECT_EQ(requestOnAnotherThread(0).get(), ShutdownResult::NotRunning);
    second.reset();
    late.reset();

    // With the last handle the event is gone, so the next host starts unsignalled.
    InstanceGuard next;
    EXPECT_TRUE(next.ownsInstance());
    EXPECT_FALSE(next.shutdownRequested());
}

TEST(Win32InstanceGuard, HolderThatEndsWithoutReleasingCountsAsStopped) {
    // The mutex is owned by a thread: when that thread ends with it, it is abandoned,
    // exactly as when a host process dies.
    InstanceGuard* crashed = nullptr;
    std::thread([&] { crashed = new InstanceGuard(); }).join();
    ASSERT_TRUE(crashed->ownsInstance());

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(requestOnAnotherThread(kWaitMs).get(), ShutdownResult::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kWaitMs));
    EXPECT_TRUE(crashed->shutdownRequested());
    delete crashed;
    EXPECT_FALSE(objectExists(true));
}

}  // namespace
}  // namespace vellantro
