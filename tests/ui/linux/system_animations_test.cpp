// The desktop's animation switch as GTK's settings.ini holds it, and its effect on the
// studio's page fade.
#include "ui/system_animations.h"

#include <gtest/gtest.h>

#include "../studio_rig.h"

namespace vellantro::ui {
namespace {

TEST(SystemAnimations, FollowsGtkSettingsAndDefaultsToOn) {
    vellantro::testing::TempDir config;
    // Pointing XDG_CONFIG_HOME at an empty directory keeps the desktop settings of whoever runs
    // the test out of the result.
    vellantro::testing::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    EXPECT_TRUE(systemAnimationsEnabled());  // no settings file anywhere

    // A null gtk4 means that no gtk-4.0 file is written for the case.
    struct Case {
        const char* gtk3;
        const char* gtk4;
        bool expected;
    };
    // Spaces around key and value are accepted, and 0 and 1 count like false and true. When both
    // files hold the switch, GTK 4's wins: false in 3 and 1 in 4 gives true. A GTK 4 file without
    // the key leaves GTK 3's false standing.
    const Case cases[] = {
        {"[Settings]\ngtk-enable-animations=false\n", nullptr, false},
        {"[Settings]\ngtk-theme-name = Adwaita\n gtk-enable-animations = 0 \n", nullptr, false},
        {"[Settings]\ngtk-enable-animations=true\n", nullptr, true},
        {"[Settings]\ngtk-enable-animations=false\n", "[Settings]\ngtk-enable-animations=1\n",
         true},
        {"[Settings]\ngtk-enable-animations=false\n", "[Settings]\ngtk-theme-name=x\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gtk3);
        // Both directories go first, so a case without a GTK 4 file cannot read one left by an
        // earlier case.
        std::filesystem::remove_all(config.path() / "gtk-3.0");
        std::filesystem::remove_all(config.path() / "gtk-4.0");
        testing::writeFile(config.path() / "gtk-3.0" / "settings.ini", c.gtk3);
        if (c.gtk4 != nullptr) {
            testing::writeFile(config.path() / "gtk-4.0" / "settings.ini", c.gtk4);
        }
        EXPECT_EQ(systemAnimationsEnabled(), c.expected);
    }
}

TEST(SystemAnimations, WithAnimationsOffPagesSwitchWithoutFading) {
    testing::StudioRig rig;
    vellantro::testing::ScopedEnv home("XDG_CONFIG_HOME", rig.dir.path().string());
    testing::writeFile(rig.dir.path() / "gtk-3.0" / "settings.ini",
                       "[Settings]\ngtk-enable-animations=false\n");
    // The variable and the file must be in place before this call, because the studio already
    // holds the switch when it returns.
    auto studio = rig.makeStudio();
    EXPECT_FALSE(studio->animations);
    studio->selectPage(kPageDiagnostics);
    // The fade stands at its end value straight after selectPage, with no frame run in between.
    EXPECT_EQ(studio->pageFade, 1.0f);
}

}  // namespace
}  // namespace vellantro::ui
