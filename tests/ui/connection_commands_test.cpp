// The effects page's band commands and latency line, and the connection page's cable,
// release and acquire commands and first-run guide, against the real device manager.
#include "ui/connection_commands.h"

#include <gtest/gtest.h>

#include "device/cable_maker.h"
#include "studio_rig.h"
#include "ui/effects_commands.h"
#include "ui/mixer_commands.h"

namespace vellantro::ui {
namespace {

using testing::readFile;
using testing::StudioRig;

// Starts from a studio whose bands are all present, so the first add must return -1 and leave the
// settings unmarked as changed. Bands 1 and 3 are then removed to leave two separate gaps for the
// later adds.
TEST(EffectsCommands, AddFillsTheLowestAbsentBandAndRemoveKeepsTheBandsValues) {
    StudioRig rig;
    auto studio = rig.makeStudio();
    EXPECT_FALSE(canAddBand(studio->voiceParams));
    EXPECT_EQ(addBand(*studio), -1);
    EXPECT_FALSE(studio->paramsDirty);

    // A gain other than the default makes it visible whether removal keeps the value or resets it.
    studio->voiceParams.bands[1].gainDb = 4.5;
    removeBand(*studio, 1);
    removeBand(*studio, 3);
    EXPECT_TRUE(studio->paramsDirty);
    const dsp::EqBand& removed = studio->voiceParams.bands[1];
    EXPECT_EQ(removed.present, 0);
    EXPECT_EQ(removed.frequencyHz, 250.0);
    EXPECT_EQ(removed.gainDb, 4.5);
    ASSERT_TRUE(studio->saveSettings());
    // The saved line carries the kept 250 and 4.5, and its last number is the cleared present
    // flag, so an absent band survives a save with its values.
    EXPECT_NE(readFile(rig.settingsPath).find("\n250 4.5 0.707 0\n"), std::string::npos);

    // With bands 1 and 3 absent, the adds return 1 and then 3, after which no gap is left. Band 1
    // comes back with 1000 Hz and 0 dB, not with the 250 Hz and 4.5 dB it held while removed.
    EXPECT_EQ(addBand(*studio), 1);
    EXPECT_EQ(studio->voiceParams.bands[1].frequencyHz, 1000.0);
    EXPECT_EQ(studio->voiceParams.bands[1].gainDb, 0.0);
    EXPECT_EQ(studio->voiceParams.bands[1].present, 1);
    EXPECT_EQ(addBand(*studio), 3);
    EXPECT_FALSE(canAddBand(studio->voiceParams));
}

// The expected values follow from 48 samples per millisecond: 3072 / 48 = 64 and 3840 / 48 = 80.
// Both divide evenly, so these cases do not pin down how a fraction is rounded.
TEST(EffectsCommands, LatencyLineShowsWholeMilliseconds) {
    StudioRig rig;
    EXPECT_EQ(effectsLatencyLine(rig.catalog, 3072), "Effects latency: 64 ms");
    EXPECT_EQ(effectsLatencyLine(rig.catalog, 3840), "Effects latency: 80 ms");
    EXPECT_EQ(effectsLatencyLine(rig.catalog, 0), "Effects latency: 0 ms");
}

// Builds a new rig and studio for each test, since gtest creates a fresh fixture object every
// time. The studio is declared after the rig and so is destroyed first, while the rig it was made
// from still exists.
class ConnectionCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { studio = rig.makeStudio(); }
    std::vector<device::CableCandidate> candidates() const { return rig.devices.listCandidates(); }

    StudioRig rig;
    std::unique_ptr<Studio> studio;
};

TEST_F(ConnectionCommandsTest, ChoosingACableRowSwitchesMarksTheRowAndSaves) {
    rig.bindFirstCable();
    const auto rows = candidates();
    ASSERT_EQ(rows.size(), 2u);
    // The bound mark is checked on both rows before and after the switch, so a mark that stayed on
    // the old row would fail as well as one missing from the new row.
    EXPECT_TRUE(isBoundCandidate(*studio, rows[0]));
    ASSERT_TRUE(chooseCable(*studio, rows[1]));
    EXPECT_FALSE(isBoundCandidate(*studio, rows[0]));
    EXPECT_TRUE(isBoundCandidate(*studio, rows[1]));
    EXPECT_NE(readFile(rig.settingsPath).find("\"vm-in\" \"\"\n"), std::string::npos);

    // The cable already in use: switchTo succeeds without a restart, and it is saved.
    std::filesystem::remove(rig.settingsPath);
    ASSERT_TRUE(chooseCable(*studio, rows[1]));
    EXPECT_EQ(rig.devices.state(), device::DeviceState::RunningSilent);
    EXPECT_TRUE(studio->commandMessage.empty());
    // The file was deleted just before the second choice, so finding it again shows that choosing
    // the cable already in use still saves.
    EXPECT_TRUE(std::filesystem::exists(rig.settingsPath));
}

TEST_F(ConnectionCommandsTest, AcquireWithoutACableFailsAndReleaseThenAcquireRestarts) {
    // Errors are compared as a difference, so records made while the rig was set up do not matter.
    const std::size_t errorsBefore = rig.errorRecords();
    EXPECT_FALSE(acquireDevice(*studio));
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    EXPECT_EQ(rig.errorRecords(), errorsBefore + 1);

    rig.bindFirstCable();
    ASSERT_TRUE(releaseDevice(*studio));
    EXPECT_EQ(rig.devices.state(), device::DeviceState::Released);
    ASSERT_TRUE(acquireDevice(*studio));
    EXPECT_EQ(rig.devices.state(), device::DeviceState::RunningSilent);
    // The failed acquire above left a message; after the successful commands it must be gone.
    EXPECT_TRUE(studio->commandMessage.empty());
    EXPECT_TRUE(refreshDevices(*studio));
}

TEST_F(ConnectionCommandsTest, TheGuideFollowedLiterallyFinishesAndSaysWhyNextWaits) {
    // A reference, so the checks below see each change that the commands make through studio.
    FirstRunSteps& steps = studio->firstRun;
    studio->firstRunPending = true;
    // The test does not create the guide folder itself; the last check expects the marker to be in
    // effect there all the same.
    const auto marker = rig.dir.path() / "guide" / "first-run.json";

    // Step 1: the phone is shown as the input, and that is a choice.
    ASSERT_TRUE(rig.devices.needsCable());
    updateFirstRunFlags(*studio);
    EXPECT_TRUE(steps.canAdvance());
    firstRunNext(*studio, marker);
    // step() counts from 0 while the step comments here count from 1, so step() == 1 is step 2.
    ASSERT_EQ(steps.step(), 1);

    // Step 2: the detected cable was bound without a click, so Next is open.
    ASSERT_TRUE(rig.devices.boundCable().has_value());
    EXPECT_EQ(rig.devices.boundCable()->render.id, u"cable-in");
    EXPECT_EQ(rig.devices.state(), device::DeviceState::RunningSilent);
    EXPECT_TRUE(steps.canAdvance());
    // A released cable is not taken back behind the user's back; the guide says why.
    releaseDevice(*studio);
    // The flags are refreshed after the release and again after the acquire, so that the guide
    // sees the new device state before canAdvance or Next is tried.
    updateFirstRunFlags(*studio);
    EXPECT_EQ(rig.devices.state(), device::DeviceState::Released);
    EXPECT_FALSE(steps.canAdvance());
    EXPECT_EQ(steps.blockedText(), core::MessageKey::firstrun_blocked_cable);
    ASSERT_TRUE(acquireDevice(*studio));
    updateFirstRunFlags(*studio);
    firstRunNext(*studio, marker);
    ASSERT_EQ(steps.step(), 2);

    // Step 3 waits for a phone session.
    updateFirstRunFlags(*studio);
    EXPECT_FALSE(steps.canAdvance());
    EXPECT_EQ(steps.blockedText(), core::MessageKey::firstrun_blocked_pairing);
    firstRunBack(*studio);
    EXPECT_EQ(steps.step(), 1);
    // Goes forward again directly on the steps object. The pairing flag is then set by hand, and
    // updateFirstRunFlags is not called before Next, because it would read the studio again, which
    // has no phone session.
    steps.advance();
    steps.setPairingReady(true);  // a phone session, as updateFirstRunFlags reads it
    firstRunNext(*studio, marker);
    EXPECT_TRUE(steps.isDone());
    EXPECT_FALSE(studio->firstRunPending);
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::firstrun_done));
    EXPECT_FALSE(firstRunNeeded(marker));
}

// Stands in for the audio server: making the cable adds its two endpoints to the
// listing the device manager reads, as the server's null sink and monitor would.
class ListingCableMaker : public device::CableMaker {
  public:
    explicit ListingCableMaker(StudioRig& rig) : rig_(rig) {}
    device::CableMakeResult make() override {
        // Refusing returns before the listing is touched, so the device manager still finds no
        // cable afterwards.
        if (refuse) {
            return device::CableMakeResult::Refused;
        }
        // Both endpoints carry the same container, as two halves of one cable. They are only added
        // to the listing; no refresh happens here, so createCable has to get the device manager to
        // read it again before the cable can be bound.
        rig_.endpoints.endpoints.push_back(testing::endpoint(device::EndpointFlow::Render,
                                                             u"made-in", "Virtual Audio Cable",
                                                             testing::kCableContainer));
        rig_.endpoints.endpoints.push_back(
            testing::endpoint(device::EndpointFlow::Capture, u"made-out",
                              "Monitor of Virtual Audio Cable", testing::kCableContainer));
        return device::CableMakeResult::Made;
    }
    // Reports success without writing anything; the path from keepFile is only text that the test
    // expects back in the message.
    device::CableKeepResult keepAcrossLogins() override { return device::CableKeepResult::Kept; }
    std::filesystem::path keepFile() const override { return "/home/u/.config/pulse/default.pa"; }
    std::string command() const override { return "pactl load-module module-null-sink"; }
    bool refuse = false;

  private:
    StudioRig& rig_;
};

TEST_F(ConnectionCommandsTest, CreateCableMakesListsAndBindsIt) {
    // Empties the rig's listing and refreshes, so that the cable bound later can only be the one
    // the maker adds.
    rig.endpoints.endpoints.clear();
    ASSERT_TRUE(rig.devices.refresh());
    ASSERT_TRUE(rig.devices.needsCable());
    EXPECT_FALSE(createCable(*studio));  // no maker: nothing to press
    ListingCableMaker maker(rig);
    studio->setCableMaker(&maker);

    // The refusal comes first, while no cable exists: it must give the reason in the message, log
    // exactly one error and leave the need for a cable in place. The same maker then succeeds,
    // which shows that a refusal does not block another try.
    maker.refuse = true;
    const std::size_t errorsBefore = rig.errorRecords();
    EXPECT_FALSE(createCable(*studio));
    EXPECT_EQ(studio->commandMessage,
              studio->catalog.format(core::MessageKey::device_cable_create_failed,
                                     {{"reason", "refused by the server"}}));
    EXPECT_EQ(rig.errorRecords(), errorsBefore + 1);
    EXPECT_TRUE(rig.devices.needsCable());

    maker.refuse = false;
    ASSERT_TRUE(createCable(*studio));
    ASSERT_TRUE(rig.devices.boundCable().has_value());
    // The render id is the one the maker pushed, so the new cable was listed and bound without a
    // separate choice.
    EXPECT_EQ(rig.devices.boundCable()->render.id, u"made-in");
    EXPECT_EQ(rig.devices.state(), device::DeviceState::RunningSilent);
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::device_cable_created));
    EXPECT_NE(readFile(rig.settingsPath).find("\"made-in\""), std::string::npos);

    ASSERT_TRUE(keepCable(*studio));
    EXPECT_EQ(studio->commandMessage,
              studio->catalog.format(core::MessageKey::device_cable_kept,
                                     {{"file", "/home/u/.config/pulse/default.pa"}}));
}

TEST_F(ConnectionCommandsTest, AMarkerThatCannotBeWrittenIsReportedAndTheGuideStillEnds) {
    const auto marker = rig.dir.path() / "first-run.json";
    // Writing a file at this path fails because a folder already has the name.
    std::filesystem::create_directories(marker);  // a folder in the marker's place
    studio->firstRunPending = true;
    // All three flags are set by hand, so the three Next calls pass steps 0, 1 and 2 without a
    // device or a phone.
    studio->firstRun.setInputReady(true);
    studio->firstRun.setCableReady(true);
    studio->firstRun.setPairingReady(true);
    for (int step = 0; step < 3; ++step) {
        firstRunNext(*studio, marker);
    }
    EXPECT_TRUE(studio->firstRun.isDone());
    EXPECT_FALSE(studio->firstRunPending);
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    // The folder at the marker's path does not count as a marker, so the guide is still needed
    // next time even though this run has ended.
    EXPECT_TRUE(firstRunNeeded(marker));
}

}  // namespace
}  // namespace vellantro::ui
