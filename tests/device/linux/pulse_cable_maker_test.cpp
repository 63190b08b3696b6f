// The cable maker against a private PulseAudio: the cable it makes is one the detection
// recognises, a second make finds it, and keeping it across logins writes the per-user
// default.pa once (including the system one), into a redirected configuration folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "device/cable_detection.h"
#include "device/cable_maker.h"
#include "device/linux/pulse_endpoint_enumerator.h"
#include "support/pulse_server.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace vellantro::device {
namespace {

using testing::PulseServer;

TEST(PulseCableMaker, MakesARecognisedCableOnceAndKeepsItOnRequest) {
    PulseServer server;
    vellantro::testing::TempDir config;
    vellantro::testing::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().string());
    // The server starts with a cable of that name; take it away first.
    ASSERT_TRUE(server.unloadModule(server.moduleOfSink(kMadeCableSinkName)));

    std::unique_ptr<CableMaker> maker = makePlatformCableMaker();
    ASSERT_NE(maker, nullptr);
    ASSERT_EQ(maker->make(), CableMakeResult::Made);
    EXPECT_EQ(maker->make(), CableMakeResult::AlreadyThere);

    PulseEndpointEnumerator enumerator;
    const std::vector<CableCandidate> candidates = findCableCandidates(enumerator.listEndpoints());
    const auto made = std::find_if(candidates.begin(), candidates.end(), [](const auto& c) {
        return c.render.name == kMadeCableDescription;
    });
    ASSERT_NE(made, candidates.end());
    EXPECT_TRUE(made->isCable);

    ASSERT_EQ(maker->keepAcrossLogins(), CableKeepResult::Kept);
    const std::filesystem::path file = config.path() / "pulse" / "default.pa";
    EXPECT_EQ(maker->keepFile(), file);
    const std::string text = testing::readFile(file);
    if (std::filesystem::exists("/etc/pulse/default.pa")) {
        EXPECT_TRUE(text.starts_with(".include /etc/pulse/default.pa\n")) << text;
    }
    EXPECT_NE(text.find("load-module module-null-sink sink_name=vellantro_cable "
                        "sink_properties=\"device.description='Virtual Audio Cable'\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(maker->keepAcrossLogins(), CableKeepResult::AlreadyKept);
    EXPECT_EQ(testing::readFile(file), text);
}

TEST(PulseCableMaker, WithoutAServerNothingIsMadeOrWritten) {
    vellantro::testing::TempDir config;
    vellantro::testing::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().string());
    vellantro::testing::ScopedEnv server("PULSE_SERVER",
                                         "unix:" + (config.path() / "nobody").string());
    std::unique_ptr<CableMaker> maker = makePlatformCableMaker();
    EXPECT_EQ(maker->make(), CableMakeResult::NoServer);
    EXPECT_EQ(maker->keepAcrossLogins(), CableKeepResult::NoServer);
    EXPECT_TRUE(std::filesystem::is_empty(config.path()));
}

}  // namespace
}  // namespace vellantro::device
