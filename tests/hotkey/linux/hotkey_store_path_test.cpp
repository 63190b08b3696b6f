// Hotkey file paths whose status cannot be determined (made with a symbolic-link loop,
// which needs a POSIX file system).
#include <gtest/gtest.h>

#include "hotkey/hotkey_store.h"
#include "support/temp_dir.h"

namespace vellantro::hotkey {
namespace {

TEST(HotkeyStorePath, UndeterminableStatusIsUnavailable) {
    vellantro::testing::TempDir dir;
    std::filesystem::create_symlink(dir.path() / "b", dir.path() / "a");
    std::filesystem::create_symlink(dir.path() / "a", dir.path() / "b");
    const HotkeyStore looped(dir.path() / "a");
    EXPECT_EQ(looped.state(), HotkeyStoreState::Unavailable);
    HotkeyBindings out{};
    EXPECT_FALSE(looped.bindings(out));
}

}  // namespace
}  // namespace vellantro::hotkey
