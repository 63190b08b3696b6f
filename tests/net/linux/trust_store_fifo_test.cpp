// A trust file that is a FIFO: opening it for reading would wait for a writer forever,
// so the store must refuse it without opening it, and the start goes on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "net/trust_store.h"
#include "support/temp_dir.h"

namespace vellantro::net {
namespace {

TEST(TrustStoreFifo, IsRefusedWithoutBlockingTheStart) {
    testing::TempDir dir;
    const auto path = dir.path() / "devices.txt";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto loaded = std::async(std::launch::async, [&] { return TrustStore(path).state(); });
    // A hang here is the fault; the bound only keeps a broken build from stalling.
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(loaded.get(), TrustState::Unavailable);
    EXPECT_TRUE(std::filesystem::is_fifo(path)) << "left where it was";
}

}  // namespace
}  // namespace vellantro::net
