// The Linux home folder lookup: an absolute $HOME wins, anything else falls back to the
// password database's entry.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/home_folder.h"
#include "support/temp_dir.h"

namespace vellantro::platform {
namespace {

TEST(HomeFolderLinux, AbsoluteHomeElseThePasswordEntry) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::filesystem::path fromDatabase = pw->pw_dir;
    {
        testing::ScopedEnv home("HOME", "/srv/elsewhere");
        EXPECT_EQ(homeFolder(), "/srv/elsewhere");
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{"relative/home"},
          std::optional<std::string>{""}}) {
        testing::ScopedEnv home("HOME", value);
        EXPECT_EQ(homeFolder(), fromDatabase) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace vellantro::platform
