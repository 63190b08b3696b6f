// The studio settings file: exact format, round trip across a restart, the loader's
// limits and stop-at-first-failure behaviour, and failed saves.
#include "ui/studio_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "headless_gui.h"
#include "platform/utf8.h"
#include "studio_rig.h"

namespace vellantro::ui {
namespace {

using testing::readFile;
using testing::StudioRig;
using testing::writeFile;
using testing::writeWav;

// Checks the settings text first through its reader and writer alone, then through whole studios.
// Most studio tests write a file or change a running studio, construct a studio that loads the
// file, and compare the state or the saved bytes. A second rig on the same path plays the restart,
// so nothing can survive in memory. Problems are observed through the command message, the count
// of error records, the copies kept beside the file and the bytes left on disk. Preparation such
// as binding a cable or assigning a hotkey comes before the studio is built.
TEST(SettingsReader, ReadsFieldsAcrossLinesAndStopsAtTheFirstBadOne) {
    // The second line of the text holds an escaped quote and an escaped backslash, so the quoted
    // field decodes to six characters: a, blank, quote, b, backslash make up its five, once the
    // escapes are gone.
    SettingsReader in("4 nan -inf 1e-05\n\"a \\\"b\\\\\" plain 2 7");
    std::int64_t version = 0;
    double a = 0, b = 0, c = 0;
    std::string quoted, plain;
    // The bounds include their ends: 4 passes with a maximum of 4.
    ASSERT_TRUE(in.readInteger(version, 1, 4));
    ASSERT_TRUE(in.readNumber(a) && in.readNumber(b) && in.readNumber(c));
    EXPECT_TRUE(std::isnan(a));
    EXPECT_EQ(b, -INFINITY);
    EXPECT_EQ(c, 1e-05);
    ASSERT_TRUE(in.readQuoted(quoted, 64));
    EXPECT_EQ(quoted, "a \"b\\");
    // A word without quotes is accepted by the same call.
    ASSERT_TRUE(in.readQuoted(plain, 64));
    EXPECT_EQ(plain, "plain");
    bool flag = false;
    EXPECT_FALSE(in.readBool(flag));  // 2 is not a boolean
    std::int64_t later = 0;
    // Both the refused 2 and the 7 after it lie between 0 and 9, so this can fail only because the
    // earlier failure sticks.
    EXPECT_FALSE(in.readInteger(later, 0, 9));  // the reader stays failed
    EXPECT_TRUE(in.failed());

    // The condition needs both reads to succeed. The first two texts fail as quoted fields,
    // unclosed or longer than 4 bytes; "1.5" and "x" can pass as plain words but then leave
    // nothing for the integer.
    for (const char* bad : {"\"unterminated", "\"toolong\"", "1.5", "x"}) {
        SettingsReader r(bad);
        std::string s;
        std::int64_t i = 0;
        EXPECT_FALSE(r.readQuoted(s, 4) && r.readInteger(i, 0, 9)) << bad;
    }
}

TEST(SettingsWriter, WritesClassicSixDigitNumbersAndQuotedText) {
    SettingsWriter out;
    // Six significant digits: 16/255 is 0.06274509..., written as 0.0627451, while 12000 stays
    // free of an exponent.
    out.number(0.707).number(12000).number(1e-05).number(16.0f / 255.0f).endLine();
    out.quoted("a \"b\\").boolean(true).integer(-1).endLine();
    // Raw text gets no separator added, so its own trailing blank stays before the line end. The
    // typed fields above are parted by single blanks with none at the end.
    out.raw("1 ").raw("2 ").endLine();
    EXPECT_EQ(out.text(), "0.707 12000 1e-05 0.0627451\n\"a \\\"b\\\\\" 1 -1\n1 2 \n");
}

// A path as the settings file holds it: UTF-8 in the quoted form.
std::string quotedPath(const std::filesystem::path& path) {
    // Uses the real writer, so quotes and backslashes in a path are escaped as a save would do it.
    // No line end is added, which lets the result sit in the middle of a pad line.
    SettingsWriter out;
    out.quoted(platform::pathToUtf8(path));
    return out.text();
}

// Building the studio is left to each test, because the constructor loads the settings and the
// file has to be in place by then.
class StudioSettingsTest : public ::testing::Test {
  protected:
    std::unique_ptr<Studio> start() { return rig.makeStudio(); }
    // The folder name contains a blank, so these paths depend on the quoted form. The default of
    // 4800 frames is a tenth of a second at 48 kHz.
    std::filesystem::path wav(const std::string& name, std::uint32_t frames = 4800) {
        const auto path = rig.dir.path() / "sounds dir" / platform::pathFromUtf8(name);
        std::filesystem::create_directories(path.parent_path());
        writeWav(path, frames);
        return path;
    }
    // Reads the path this fixture's rig holds, which also shows what a restarted rig saved when it
    // was given the same path.
    std::string settingsText() const { return readFile(rig.settingsPath); }

    StudioRig rig;
};

TEST_F(StudioSettingsTest, DefaultsAreWrittenInTheExactFormat) {
    auto studio = start();
    ASSERT_TRUE(studio->saveSettings());
    // The accent is stored as fractions: 185/255 becomes 0.72549 and 129/255 becomes 0.505882. The
    // lone 0 is the pad count, each -1 with an empty label is a favourite without a pad, and the
    // empty strings on the device line reflect that no cable was bound. The last line is the
    // browser phone switch and its port.
    EXPECT_EQ(settingsText(),
              "5 1 \"en\" 0.0627451 0.72549 0.505882\n"
              "1 0.75 0 0 0 0.5 0\n"
              "-48 6 5 50 100\n"
              "80 0 0.707 1\n250 0 0.707 1\n1000 0 0.707 1\n4000 0 0.707 1\n12000 0 0.707 1\n"
              "0\n"
              "-1 \"\"\n-1 \"\"\n-1 \"\"\n"
              "1 2 3 \n"
              "0 0 1 \"\" \"\"\n"
              "1 45880\n");
    // A finished save must leave no temporary file beside the settings.
    EXPECT_FALSE(std::filesystem::exists(rig.settingsPath.string() + ".tmp"));
}

TEST_F(StudioSettingsTest, EverySavedChoiceSurvivesARestart) {
    const auto kick = wav("kick one \xC4\x9F.wav");
    const auto snare = wav("snare.wav", 9600);
    std::string firstSave;
    {
        // Binds the first cable, so the later switch to the second is a real change that the file
        // has to carry.
        rig.bindFirstCable();
        auto studio = start();
        studio->lightTheme = false;
        studio->language = "tr";
        studio->accent = {0.25f, 0.5f, 1.0f};
        studio->browserPhoneEnabled = false;
        studio->browserPhonePort = 50123;
        studio->voiceParams.gain = 2.5;
        studio->voiceParams.noiseSuppressionOn = 1;
        studio->voiceParams.noiseSuppressionStrength = 0.8;
        studio->voiceParams.autoLevelOn = 1;
        studio->voiceParams.gateThresholdDb = -30.5;
        studio->voiceParams.bands[1] = {333.0, -4.5, 1.25, 0};
        // Pad 9 is loaded before pad 2 to tell load order from slot order. The final 0 asks for a
        // new identifier instead of naming a saved one.
        ASSERT_TRUE(studio->loadPad(9, kick, {0.5f, true, false}, 0)) << studio->commandMessage;
        ASSERT_TRUE(studio->loadPad(2, snare, {1.0f, false, true, false}, 0));
        ASSERT_TRUE(studio->pads.rename(2, "Snare \"tight\" \xC3\xA7"));
        ASSERT_TRUE(studio->pads.setColour(2, 0x12A594));
        // A favourite is held both in the transport's state and in the studio's own arrays, so the
        // test sets both sides to agree.
        ASSERT_TRUE(rig.transport.setFavourite(1, studio->pads.id(2), "Sn\"a\\re"));
        studio->favouritePads[1] = 2;
        // Copies the seven characters of the label without a terminator; the array's next byte has
        // to be zero already for the text to end there.
        std::memcpy(studio->favouriteLabels[1].data(), "Sn\"a\\re", 7);
        // Starts from the current state because replaceState takes the whole of it; a fresh one
        // would drop the favourite label set above.
        net::ControlState state = rig.transport.controlState();
        state.actions = {4, 1, 2};
        ASSERT_TRUE(rig.transport.replaceState(state));
        ASSERT_TRUE(rig.devices.setPreferredMicrophone(u"usb-mic"));
        ASSERT_TRUE(rig.devices.setInputSource(device::InputSource::Pc));
        rig.devices.setMonitorVolume(0.25f);
        ASSERT_TRUE(rig.devices.switchTo(device::cableKeyOf(rig.devices.listCandidates()[1])));
        ASSERT_TRUE(studio->saveSettings());
        firstSave = settingsText();
    }

    // New parts throughout, with just the settings path in common. The first rig stays alive,
    // since the file and the sounds are in its folder.
    StudioRig restarted;
    restarted.settingsPath = rig.settingsPath;
    // The first cable is bound again, so finding vm-in later proves that the load switched to the
    // saved one.
    restarted.bindFirstCable();
    auto studio = restarted.makeStudio();
    EXPECT_FALSE(studio->lightTheme);
    EXPECT_EQ(studio->language, "tr");
    // Compares with a freshly loaded Turkish catalog, which shows that the texts changed and not
    // just the stored language code.
    EXPECT_EQ(studio->text(core::MessageKey::ui_mixer),
              core::LocaleCatalog::load(restarted.locales, "tr").text(core::MessageKey::ui_mixer));
    EXPECT_EQ(studio->accent, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
    EXPECT_FALSE(studio->browserPhoneEnabled);
    EXPECT_EQ(studio->browserPhonePort, 50123);
    EXPECT_EQ(studio->voiceParams.gain, 2.5);
    EXPECT_EQ(studio->voiceParams.noiseSuppressionOn, 1);
    // 0.8 has no exact binary form, but its text parses to the same double as the literal, so
    // exact equality holds.
    EXPECT_EQ(studio->voiceParams.noiseSuppressionStrength, 0.8);
    EXPECT_EQ(studio->voiceParams.autoLevelOn, 1);
    EXPECT_EQ(studio->voiceParams.gateThresholdDb, -30.5);
    EXPECT_EQ(studio->voiceParams.bands[1].frequencyHz, 333.0);
    EXPECT_EQ(studio->voiceParams.bands[1].present, 0);
    // Loaded parameters are still waiting here; drawing frames hands them to the chain and clears
    // the flag.
    EXPECT_TRUE(studio->paramsDirty);
    EXPECT_TRUE(studio->paramsFromFile);
    EXPECT_FALSE(studio->settingsCopyDue);
    EXPECT_EQ(studio->pads.order().size(), 2u);
    EXPECT_EQ(studio->pads.order()[0], 9);
    // A pad that was not renamed takes its file name without the extension.
    EXPECT_EQ(studio->pads.name(9), "kick one \xC4\x9F");
    EXPECT_EQ(studio->pads.colour(9), playback::kNoPadColour);
    EXPECT_EQ(studio->pads.name(2), "Snare \"tight\" \xC3\xA7");
    EXPECT_EQ(studio->pads.colour(2), 0x12A594);
    EXPECT_EQ(studio->pads.path(9), kick);
    ASSERT_NE(studio->pads.sound(9), nullptr);
    // Slot 9 is page 1, position 1, with eight pads to a page: 9 = 1 * 8 + 1.
    EXPECT_EQ(restarted.soundboard.padOf(studio->pads.id(9)), playback::makePadId(1, 1));
    const auto options = studio->padOptions(9);
    EXPECT_EQ(options.gain, 0.5f);
    EXPECT_TRUE(options.loop);
    EXPECT_FALSE(options.ducks);
    // Pad 9 was loaded with three options given, so this one kept its default of true; pad 2 was
    // given false explicitly.
    EXPECT_TRUE(options.normalise);
    EXPECT_FALSE(studio->padOptions(2).normalise);
    EXPECT_EQ(studio->favouritePads[1], 2);
    EXPECT_STREQ(studio->favouriteLabels[1].data(), "Sn\"a\\re");
    const net::ControlState state = restarted.transport.controlState();
    EXPECT_EQ(state.actions, (std::array<std::uint8_t, 3>{4, 1, 2}));
    EXPECT_EQ(state.labels[1], "Sn\"a\\re");
    EXPECT_EQ(restarted.devices.inputSource(), device::InputSource::Pc);
    EXPECT_EQ(restarted.devices.preferredMicrophone(), u"usb-mic");
    EXPECT_EQ(restarted.devices.monitorVolume(), 0.25f);
    ASSERT_TRUE(restarted.devices.boundCable().has_value());
    EXPECT_EQ(restarted.devices.boundCable()->render.id, u"vm-in");
    EXPECT_TRUE(studio->commandMessage.empty()) << studio->commandMessage;

    // Saving the loaded state must give the same bytes, which also covers fields not compared one
    // by one above.
    ASSERT_TRUE(studio->saveSettings());
    EXPECT_EQ(settingsText(), firstSave);
}

TEST_F(StudioSettingsTest, AFileAboveTheSizeLimitIsIgnoredWhole) {
    const std::string valid = "4 0 \"tr\" 0 0 0\n";
    for (const std::uint64_t size : {kMaxSettingsFileBytes, kMaxSettingsFileBytes + 1}) {
        // Blanks pad the valid line to the exact size. At the limit the file loads and its 0 turns
        // the light theme off; one byte more and the default light theme remains.
        writeFile(rig.settingsPath, valid + std::string(size - valid.size(), ' '));
        auto studio = start();
        EXPECT_EQ(studio->lightTheme, size != kMaxSettingsFileBytes) << size;
    }
}

TEST_F(StudioSettingsTest, ThirtyTwoPadsWithLongPathsSurviveARestart) {
    // Pads whose files are gone keep their lines; 32 of them with 3000-byte paths are far
    // more than the 64 KiB an earlier loader read.
    std::string pads;
    for (int pad = 0; pad < 32; ++pad) {
        // Letters repeat after 26 pads, so pad 27 shares its path with pad 1. A name of 3004 bytes
        // is beyond what common file systems allow, so these files cannot exist.
        const auto path = rig.dir.path() / (std::string(3000, 'a' + pad % 26) + ".wav");
        pads += std::to_string(pad) + " " + std::to_string(pad + 1) + " " + quotedPath(path) +
                " 1 0 1\n";
    }
    writeFile(rig.settingsPath,
              "4 0 \"en\" 0 0 0\n1 0.75 0 0\n-48 6 5 50 100\n"
              "80 0 0.707 1\n250 0 0.707 1\n1000 0 0.707 1\n4000 0 0.707 1\n12000 0 0.707 1\n"
              "32\n" +
                  pads + "31 \"Last\"\n-1 \"\"\n-1 \"\"\n1 2 3 \n0 0 1 \"\"\n");
    // 32 names of 3000 bytes alone make 96000, so this guards the size the test depends on.
    ASSERT_GT(settingsText().size(), 96000u);
    std::string saved;
    {
        auto studio = start();
        EXPECT_EQ(studio->pads.order().size(), 32u);
        EXPECT_EQ(studio->favouritePads[0], 31);
        ASSERT_TRUE(studio->saveSettings()) << studio->commandMessage;
        saved = settingsText();
    }
    // The first rig still holds the 32 pads in its soundboard, so the second load needs a rig of
    // its own.
    StudioRig restarted;
    restarted.settingsPath = rig.settingsPath;
    auto again = restarted.makeStudio();
    EXPECT_EQ(again->pads.order().size(), 32u);
    // Identifiers were written as slot plus one, so slot 31 comes back as 32.
    EXPECT_EQ(again->pads.id(31), 32u);
    EXPECT_FALSE(again->lightTheme);
    ASSERT_TRUE(again->saveSettings());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of this size.
    EXPECT_TRUE(settingsText() == saved) << "saved again unchanged";
}

TEST_F(StudioSettingsTest, WhatTheLoaderWouldRefuseIsNotSaved) {
    auto studio = start();
    // A non-zero identifier marks a pad restored from settings, which is kept even though its file
    // is missing. With 0 the same call would fail.
    ASSERT_TRUE(studio->loadPad(0, rig.dir.path() / "gone.wav", {}, 5));
    ASSERT_TRUE(studio->saveSettings());
    const std::string before = settingsText();
    // A pad whose file is gone keeps its path, however long.
    ASSERT_TRUE(
        studio->loadPad(1, rig.dir.path() / std::string(kMaxSettingsPathBytes, 'x'), {}, 6));
    // Counted after the loads, because a missing sound file logs an error of its own.
    const std::size_t errors = rig.errorRecords();
    EXPECT_FALSE(studio->saveSettings());
    EXPECT_EQ(settingsText(), before) << "the file on disk is kept";
    // The message has to state the limit that the path broke.
    EXPECT_NE(studio->commandMessage.find(std::to_string(kMaxSettingsPathBytes)), std::string::npos)
        << studio->commandMessage;
    EXPECT_EQ(rig.errorRecords(), errors + 1);
}

TEST_F(StudioSettingsTest, LanguageAndAccentAreMendedOnLoad) {
    // Each value needs a different repair: the unsupported "de" becomes "en", nan becomes 0.5, 1.7
    // is cut to 1 and -0.2 is raised to 0. The theme beside them is kept as read.
    writeFile(rig.settingsPath, "3 0 \"de\" nan 1.7 -0.2\n");
    auto studio = start();
    EXPECT_EQ(studio->language, "en");
    EXPECT_EQ(studio->accent, (std::array<float, 3>{0.5f, 1.0f, 0.0f}));
    EXPECT_FALSE(studio->lightTheme);
    ASSERT_TRUE(studio->saveSettings());
    // Eighteen characters cover the whole first line, its line end and the first digit of the
    // next, so a longer third accent number would show.
    EXPECT_EQ(settingsText().substr(0, 18), "5 0 \"en\" 0.5 1 0\n1");
}

TEST_F(StudioSettingsTest, AVersionThreeFileLoadsWithoutADeviceLine) {
    rig.bindFirstCable();
    // The fourth number of a band line is its present flag, 0 for the first and last band here.
    // The voice line has four numbers, with nothing about noise suppression or automatic level.
    writeFile(rig.settingsPath,
              "3 1 \"en\" 0 0 0\n2 0.5 1 -1\n-40 3 10 20 30\n"
              "81 1 1 0\n82 2 2 1\n83 3 3 1\n84 4 4 1\n85 5 5 0\n0\n"
              "-1 \"\"\n-1 \"\"\n-1 \"\"\n2 1 3 \n");
    auto studio = start();
    EXPECT_EQ(studio->voiceParams.gain, 2.0);
    EXPECT_EQ(studio->voiceParams.formantSemitones, -1.0);
    EXPECT_EQ(studio->voiceParams.noiseSuppressionOn, 0) << "older files load with it off";
    EXPECT_EQ(studio->voiceParams.autoLevelOn, 0) << "older files load with it off";
    EXPECT_EQ(studio->voiceParams.gateReleaseMs, 30.0);
    EXPECT_EQ(studio->voiceParams.bands[0].present, 0);
    EXPECT_EQ(studio->voiceParams.bands[4].frequencyHz, 85.0);
    EXPECT_EQ(rig.transport.controlState().actions, (std::array<std::uint8_t, 3>{2, 1, 3}));
    // With no device line to apply, the cable bound before the load stays.
    EXPECT_EQ(rig.devices.boundCable()->render.id, u"cable-in");
    ASSERT_TRUE(studio->saveSettings());
    EXPECT_EQ(settingsText().substr(0, 2), "5 ");
    // The save writes the current version and adds the device line, taking the cable from the
    // device manager.
    EXPECT_NE(settingsText().find("\n0 0 1 \"cable-in\" \"\"\n"), std::string::npos);
}

TEST_F(StudioSettingsTest, VersionOnePadsAreNumberedInLineOrder) {
    const auto a = wav("a.wav");
    const auto b = wav("b.wav");
    // Pad lines of this version go straight from slot to path, without an identifier. Slot 5 comes
    // first and gets 1, slot 6 gets 2.
    writeFile(rig.settingsPath,
              "1 1 \"en\" 0 0 0\n1 0.75 0 0\n-48 6 5 50 100\n"
              "80 0 1\n250 0 1\n1000 0 1\n4000 0 1\n12000 0 1\n2\n"
              "5 " +
                  quotedPath(a) + " 1 0 1\n6 " + quotedPath(b) + " 1 0 1\n");
    auto studio = start();
    EXPECT_EQ(studio->pads.id(5), 1u);
    EXPECT_EQ(studio->pads.id(6), 2u);
    // The band lines have three numbers and no present flag, and such a band loads as present.
    EXPECT_EQ(studio->voiceParams.bands[0].present, 1);
}

TEST_F(StudioSettingsTest, PadsSavedBeforeEvenLoudnessLoadWithItOff) {
    const auto a = wav("a.wav");
    const auto b = wav("b.wav");
    const auto c = wav("c.wav");
    // All three lines are in a version 5 file, so the version cannot tell them apart. The loader
    // has to go by whether a last number follows the colour: missing means off, otherwise 1 or 0
    // decides.
    writeFile(rig.settingsPath,
              "5 1 \"en\" 0 0 0\n1 0.75 0 0\n-48 6 5 50 100\n"
              "80 0 0.707 1\n250 0 0.707 1\n1000 0 0.707 1\n4000 0 0.707 1\n12000 0 0.707 1\n"
              "3\n0 1 " +
                  quotedPath(a) + " 0.5 0 1 \"old\" -1\n1 2 " + quotedPath(b) +
                  " 1 0 1 \"on\" -1 1\n2 3 " + quotedPath(c) + " 1 0 1 \"off\" -1 0\n");
    auto studio = start();
    ASSERT_EQ(studio->pads.order().size(), 3u);
    EXPECT_FALSE(studio->padOptions(0).normalise) << "balanced by ear before: left as it was";
    EXPECT_EQ(studio->padOptions(0).gain, 0.5f);
    EXPECT_TRUE(studio->padOptions(1).normalise);
    EXPECT_FALSE(studio->padOptions(2).normalise);
    // The soundboard must hold the option as well, since the studio's own copy would not change
    // what is played.
    EXPECT_EQ(rig.soundboard.settingsOf(studio->pads.id(1))->normalise, true);
    ASSERT_TRUE(studio->saveSettings());
    // The missing flag is now written out as 0, so the next load gives the same result.
    EXPECT_NE(settingsText().find(" 0.5 0 1 \"old\" -1 0\n"), std::string::npos);
    EXPECT_NE(settingsText().find(" 1 0 1 \"on\" -1 1\n"), std::string::npos);
}

// The copies kept beside the settings file of files that were not read completely.
std::vector<std::filesystem::path> badCopies(const std::filesystem::path& settings) {
    // The settings folder must exist, or the iterator throws.
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path())) {
        if (entry.path().filename().string().starts_with("studio.settings.bad-")) {
            copies.push_back(entry.path());
        }
    }
    // Directory order is unspecified. The names differ in their timestamps, so sorting them puts
    // the oldest first.
    std::sort(copies.begin(), copies.end());
    return copies;
}

TEST_F(StudioSettingsTest, ABadLineIsLeftOutAndTheLinesAfterItStillCount) {
    const auto a = wav("a.wav");
    // Slot 32 is one past the last valid slot, 31. Its line is number 11: three general lines,
    // five bands and the pad count make nine, and pad 0 is the tenth.
    const std::string text =
        "4 1 \"en\" 0 0 0\n1 0.75 0 0\n-48 6 5 50 100\n"
        "80 0 0.707 1\n250 0 0.707 1\n1000 0 0.707 1\n4000 0 0.707 1\n"
        "12000 0 0.707 1\n"
        "3\n0 11 " +
        quotedPath(a) + " 1 0 1\n32 12 " + quotedPath(a) + " 1 0 1\n1 13 " + quotedPath(a) +
        " 1 0 1\n0 \"A\"\n-1 \"\"\n-1 \"\"\n3 2 1 \n1 1 0.5 \"\"\n";
    writeFile(rig.settingsPath, text);
    rig.bindFirstCable();
    auto studio = start();
    EXPECT_EQ(studio->pads.id(0), 11u);
    EXPECT_NE(studio->pads.sound(0), nullptr);
    // The pad before the bad line must have its sound decoded, not just its identifier kept.
    EXPECT_EQ(studio->pads.id(1), 13u);
    EXPECT_EQ(studio->pads.order().size(), 2u);
    EXPECT_EQ(studio->favouritePads[0], 0);
    EXPECT_EQ(rig.transport.controlState().actions, (std::array<std::uint8_t, 3>{3, 2, 1}));
    EXPECT_EQ(rig.devices.inputSource(), device::InputSource::Pc);
    EXPECT_TRUE(rig.devices.monitorRequested());
    EXPECT_EQ(studio->settingsBadLine, 11u);
    // Searches for the text instead of comparing the whole message, so other notices may stand
    // beside it.
    EXPECT_NE(studio->commandMessage.find(studio->catalog.format(
                  core::MessageKey::ui_settings_incomplete,
                  {{"line", "11"}, {"file", platform::pathToUtf8(rig.settingsPath)}})),
              std::string::npos)
        << studio->commandMessage;

    // The start wrote nothing, even after the loaded parameters reached the chain.
    testing::HeadlessGui gui;
    // Drawing passes the loaded parameters to the chain; the cleared flag below confirms that it
    // happened before the file is compared.
    for (int i = 0; i < 2; ++i) {
        gui.frame([&] { studio->frame(); });
    }
    EXPECT_FALSE(studio->paramsDirty);
    EXPECT_EQ(settingsText(), text);
    EXPECT_TRUE(badCopies(rig.settingsPath).empty());
    // The first save keeps the file as it was, once.
    ASSERT_TRUE(studio->saveSettings());
    const auto copies = badCopies(rig.settingsPath);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), text);
    // The new file has the current version and lacks the refused pad, so the kept copy is the one
    // place where that line remains.
    EXPECT_NE(settingsText(), text);
    // A second save must not make another copy, since the file it replaces was written by the
    // studio itself.
    ASSERT_TRUE(studio->saveSettings());
    EXPECT_EQ(badCopies(rig.settingsPath).size(), 1u);
}

TEST_F(StudioSettingsTest, AFileThatCannotBeReadIsKeptBeforeTheFirstSave) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The damaged text is given its length, 11, because a plain literal would end at the zero byte
    // after the 8 readable characters. The truncated one stops after three of the five gate
    // numbers, and the last one is complete but has a line after its end.
    const Case cases[] = {
        {"a newer version", "5 0 \"tr\" 0 0 0\nwhatever comes next\n"},
        {"damaged", std::string("4 1 \"en\"\0\x01\x02", 11)},
        {"truncated", "4 0 \"en\" 0 0 0\n2 0.5 1 -1\n-40 3 10"},
        {"a line too many",
         "3 0 \"en\" 0 0 0\n1 0.75 0 0\n-48 6 5 50 100\n"
         "80 0 1 1\n250 0 1 1\n1000 0 1 1\n4000 0 1 1\n12000 0 1 1\n0\n"
         "-1 \"\"\n-1 \"\"\n-1 \"\"\n1 2 3 \nextra\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each case gives each its own folder, so the count of copies starts from zero.
        StudioRig local;
        writeFile(local.settingsPath, c.text);
        auto studio = local.makeStudio();
        // The start just notes that a copy is due; the file itself stays untouched until the save
        // below.
        EXPECT_TRUE(studio->settingsCopyDue);
        EXPECT_FALSE(studio->commandMessage.empty());
        EXPECT_EQ(readFile(local.settingsPath), c.text);
        ASSERT_TRUE(studio->saveSettings());
        const auto copies = badCopies(local.settingsPath);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), c.text);
    }
    // A complete file needs no copy.
    StudioRig clean;
    // This studio is gone at the end of the statement, so the next one loads a complete file
    // written in the current format.
    ASSERT_TRUE(clean.makeStudio()->saveSettings());
    auto studio = clean.makeStudio();
    EXPECT_FALSE(studio->settingsCopyDue);
    ASSERT_TRUE(studio->saveSettings());
    EXPECT_TRUE(badCopies(clean.settingsPath).empty());
}

TEST_F(StudioSettingsTest, OnlyTheNewestCopiesOfBadFilesAreKept) {
    std::filesystem::create_directories(rig.settingsPath.parent_path());
    // The names sort by date. With the new copy there are four, and dropping the 2020 one leaves
    // 2021, 2022 and the new one.
    for (const char* old : {"20200101-000000", "20210101-000000", "20220101-000000"}) {
        writeFile(rig.settingsPath.string() + ".bad-" + old, old);
    }
    writeFile(rig.settingsPath, "9 bad\n");
    // Called directly, without a studio; it returns the path of the copy, and an empty path would
    // mean that none was made.
    const std::filesystem::path copy = keepBadSettingsCopy(rig.settingsPath);
    ASSERT_FALSE(copy.empty());
    const auto copies = badCopies(rig.settingsPath);
    ASSERT_EQ(copies.size(), kKeptBadSettingsCopies);
    EXPECT_EQ(copies[0].filename().string(), "studio.settings.bad-20210101-000000");
    // The new copy is stamped later than the old ones and so sorts last.
    EXPECT_EQ(copies.back(), copy);
    EXPECT_EQ(readFile(copy), "9 bad\n");
}

TEST_F(StudioSettingsTest, TheRunsLanguageWinsAndIsWhatASaveStores) {
    writeFile(rig.settingsPath, "4 0 \"en\" 0 0 0\n");
    const core::LocaleCatalog tr = core::LocaleCatalog::load(rig.locales, "tr");
    {
        // As with --locale=tr: the saved English does not take over, and a save keeps tr.
        Studio studio(rig.context(), tr, rig.locales, rig.settingsPath, "tr");
        EXPECT_EQ(studio.language, "tr");
        EXPECT_EQ(studio.text(core::MessageKey::ui_mixer), tr.text(core::MessageKey::ui_mixer));
        ASSERT_TRUE(studio.saveSettings());
        // Nine characters reach past the language. The 0 before it shows that the saved dark theme
        // was still loaded although the saved language was overruled.
        EXPECT_EQ(settingsText().substr(0, 9), "5 0 \"tr\" ");
    }
    // Without a choice the saved language is the one.
    EXPECT_EQ(readSavedLanguage(rig.settingsPath), "tr");
    // The rig hands over its English catalog, so Turkish text here must come from the saved
    // language.
    auto studio = start();
    EXPECT_EQ(studio->language, "tr");
    EXPECT_EQ(studio->text(core::MessageKey::ui_mixer), tr.text(core::MessageKey::ui_mixer));
    // A file that does not exist gives no language at all, which differs from falling back to
    // English.
    EXPECT_EQ(readSavedLanguage(rig.dir.path() / "none"), std::nullopt);
}

TEST_F(StudioSettingsTest, ABrokenCatalogLeavesTheSessionInTheLanguageItHad) {
    // A locale folder whose Turkish catalog is damaged.
    const auto locales = rig.dir.path() / "locales";
    std::filesystem::create_directories(locales);
    std::filesystem::copy_file(rig.locales / "en.json", locales / "en.json");
    // The JSON breaks off after a key, so the file is there but cannot be parsed.
    writeFile(locales / "tr.json", "{\"app.name\": ");
    writeFile(rig.settingsPath, "4 0 \"tr\" 0 0 0\n");
    // Built by hand, because makeStudio would pass the rig's intact locale folder.
    Studio studio(rig.context(), rig.catalog, locales, rig.settingsPath);
    // The saved Turkish cannot load: English stands in, said so, and tr stays saved.
    EXPECT_EQ(studio.text(core::MessageKey::ui_mixer),
              rig.catalog.text(core::MessageKey::ui_mixer));
    EXPECT_NE(studio.commandMessage.find("\"tr\""), std::string::npos) << studio.commandMessage;
    // The stored code stays tr while the texts are English, so a later save does not lose the
    // user's choice.
    EXPECT_EQ(studio.language, "tr");
    EXPECT_GE(rig.errorRecords(), 1u);

    // Moving to English first makes the stored code and the texts agree, so the failed switch has
    // a definite state to leave unchanged.
    ASSERT_TRUE(studio.switchLanguage("en"));
    // Emptied so that the message found at the end can come only from the failed switch.
    studio.commandMessage.clear();
    EXPECT_FALSE(studio.switchLanguage("tr"));
    EXPECT_EQ(studio.language, "en");
    EXPECT_EQ(studio.text(core::MessageKey::ui_mixer),
              rig.catalog.text(core::MessageKey::ui_mixer));
    EXPECT_FALSE(studio.commandMessage.empty());
}

TEST_F(StudioSettingsTest, APadWhoseFileIsGoneKeepsItsIdentifier) {
    const auto gone = rig.dir.path() / "gone.wav";
    // Here the pad line already has an identifier, 7 for slot 4, but it ends after three options,
    // with no name or colour.
    writeFile(rig.settingsPath,
              "2 1 \"en\" 0 0 0\n1 0.75 0 0\n-48 6 5 50 100\n"
              "80 0 0.707\n250 0 0.707\n1000 0 0.707\n4000 0 0.707\n12000 0 0.707\n"
              "1\n4 7 " +
                  quotedPath(gone) + " 0.8 1 0\n");
    auto studio = start();
    EXPECT_EQ(studio->pads.id(4), 7u);
    EXPECT_EQ(studio->pads.sound(4), nullptr);
    // The pad has no sound but still offers a source, one that gives no samples and counts as
    // finished from the start.
    EXPECT_EQ(studio->pads.source(4).read(0, std::span<float>()), 0u);
    EXPECT_TRUE(studio->pads.source(4).finished(0));
    // The soundboard maps identifier 7 to page 0, position 4, so a remote command still finds its
    // pad.
    EXPECT_EQ(rig.soundboard.padOf(7), playback::makePadId(0, 4));
    EXPECT_EQ(studio->padOptions(4).gain, 0.8f);
    EXPECT_FALSE(studio->commandMessage.empty());
    EXPECT_EQ(rig.errorRecords(), 1u);
    // Saved again as it was, so it can come back once the file is restored.
    ASSERT_TRUE(studio->saveSettings());
    // The save fills in what the old line lacked: the name from the file, -1 for no colour and 0
    // for even loudness.
    EXPECT_NE(settingsText().find("4 7 " + quotedPath(gone) + " 0.8 1 0 \"gone\" -1 0\n"),
              std::string::npos);
}

TEST_F(StudioSettingsTest, AnInteractiveImportThatFailsLeavesThePadEmpty) {
    auto studio = start();
    // Identifier 0 means a new import, so unlike a restored pad a missing file leaves no slot
    // taken and no entry in the order.
    EXPECT_FALSE(studio->loadPad(3, rig.dir.path() / "missing.wav", {}, 0));
    EXPECT_EQ(studio->pads.id(3), 0u);
    EXPECT_EQ(studio->pads.order().size(), 0u);
    EXPECT_FALSE(studio->commandMessage.empty());
    EXPECT_EQ(rig.errorRecords(), 1u);
    // A pad that is taken is left alone.
    const auto a = wav("a.wav");
    ASSERT_TRUE(studio->loadPad(3, a, {}, 0));
    const auto id = studio->pads.id(3);
    // Loading onto a taken pad returns true, yet the identifier and path of the first sound stay.
    EXPECT_TRUE(studio->loadPad(3, wav("b.wav"), {}, 0));
    EXPECT_EQ(studio->pads.id(3), id);
    EXPECT_EQ(studio->pads.path(3), a);

    // A failure sets the general message and logs one error; a success clears the message.
    studio->reportResult(false);
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    EXPECT_EQ(rig.errorRecords(), 2u);
    studio->reportResult(true);
    EXPECT_TRUE(studio->commandMessage.empty());
}

TEST_F(StudioSettingsTest, ASaveThatCannotBeWrittenReportsEveryAttempt) {
    struct Case {
        const char* name;
        bool targetIsFolder;
    };
    for (const Case c : {Case{"parent is a file", false}, Case{"target is a folder", true}}) {
        SCOPED_TRACE(c.name);
        StudioRig local;
        if (c.targetIsFolder) {
            // The folder gets something inside it, so it can be neither replaced by a file nor
            // removed as empty.
            std::filesystem::create_directories(local.settingsPath / "inside");
        } else {
            // A plain file stands where the parent folder would have to be, so that folder cannot
            // be created.
            writeFile(local.dir.path() / "blocker", "x");
            local.settingsPath = local.dir.path() / "blocker" / "studio.settings";
        }
        auto studio = local.makeStudio();
        // Two identical failures must give two records. This relies on the rig's logger having no
        // window for holding back repeats.
        for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
            EXPECT_FALSE(studio->saveSettings());
            EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_save_failed));
            EXPECT_EQ(local.errorRecords(), attempt);
        }
        EXPECT_FALSE(std::filesystem::exists(local.settingsPath.string() + ".tmp"));
        if (c.targetIsFolder) {
            // The failed save must leave the folder and its content in place.
            EXPECT_TRUE(std::filesystem::is_directory(local.settingsPath / "inside"));
        }
    }
}

TEST_F(StudioSettingsTest, PadHotkeysAreLabelledOnThePadsAtStart) {
    // Assigned before the studio is built, since the labels are made at start. F1 plus 7 is F8.
    ASSERT_EQ(rig.bindings.assign(hotkey::padAction(4), {hotkey::kVkF1 + 7, 0}).code,
              hotkey::AssignCode::Assigned);
    ASSERT_EQ(rig.bindings.assign(1, {'M', hotkey::kModifierCtrl}).code,
              hotkey::AssignCode::Assigned);
    auto studio = start();
    EXPECT_EQ(studio->padHotkeys[4], "F8");
    // The shortcut given to action 1 above must not appear on pad 0.
    EXPECT_EQ(studio->padHotkeys[0], "");
}

TEST_F(StudioSettingsTest, TheFirstRunGuideOpensTheConnectionPage) {
    {
        auto studio = start();
        // The rig's private data folder has no marker yet, so this counts as a first run.
        EXPECT_TRUE(studio->firstRunPending);
        EXPECT_EQ(studio->page, kPageConnection);
    }
    // The marker goes to the same private folder, and the next studio finds it when it is
    // constructed.
    ASSERT_TRUE(writeFirstRunMarker(firstRunMarkerPath()));
    auto studio = start();
    EXPECT_FALSE(studio->firstRunPending);
    EXPECT_EQ(studio->page, kPageMixer);
}

}  // namespace
}  // namespace vellantro::ui
