// The mixer page's commands against the real soundboard, sink, library and device
// manager: the import target rule, pads, pad options, input source and monitoring.
#include "ui/mixer_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "studio_rig.h"

namespace vellantro::ui {
namespace {

using testing::readFile;
using testing::StudioRig;
using testing::writeWav;

// Records what the pages ask of the import dialog; answers only when told to.
class ScriptedImportDialog final : public ImportDialog {
  public:
    void open(int pad, const core::LocaleCatalog&) override { opened.push_back(pad); }
    std::optional<ImportChoice> poll(const core::LocaleCatalog&) override { return std::nullopt; }
    bool isOpen() const override { return !opened.empty(); }
    std::vector<int> opened;
};

class MixerCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.bindFirstCable();
        studio = rig.makeStudio();
        auto scripted = std::make_unique<ScriptedImportDialog>();
        dialog = scripted.get();
        studio->importDialog = std::move(scripted);
        writeWav(wav, 4800);
    }
    void load(int pad) {
        ASSERT_TRUE(studio->loadPad(pad, wav, kNewPadOptions, 0)) << pad << studio->commandMessage;
    }

    StudioRig rig;
    std::unique_ptr<Studio> studio;
    ScriptedImportDialog* dialog = nullptr;
    std::filesystem::path wav = rig.dir.path() / "horn.wav";
};

TEST_F(MixerCommandsTest, ImportFillsTheSelectedPadOrTheLowestEmptyOneAndNothingWhenFull) {
    studio->selectedPad = 5;
    pressImport(*studio);
    load(0);
    load(5);
    pressImport(*studio);  // pad 5 is taken: the lowest empty pad, 1
    // The rest as pads restored without their files: taken, though they hold no sound.
    for (int pad = 0; pad < static_cast<int>(kPadCount); ++pad) {
        if (studio->pads.id(pad) == 0) {
            const auto id = static_cast<std::uint32_t>(100 + pad);
            ASSERT_TRUE(studio->loadPad(pad, rig.dir.path() / "gone.wav", kNewPadOptions, id));
        }
    }
    EXPECT_EQ(importTarget(*studio), -1);
    pressImport(*studio);
    EXPECT_EQ(dialog->opened, (std::vector<int>{5, 1}));
}

TEST_F(MixerCommandsTest, AnEmptyPadOpensTheDialogAndACancelChangesNothing) {
    pressPad(*studio, 3);
    EXPECT_EQ(studio->selectedPad, 3);
    EXPECT_EQ(dialog->opened, (std::vector<int>{3}));
    EXPECT_EQ(studio->pads.id(3), 0u);
    EXPECT_FALSE(std::filesystem::exists(rig.settingsPath));  // nothing was saved
}

TEST_F(MixerCommandsTest, AChosenFileBecomesAPadWithDefaultOptionsAndIsSaved) {
    importChosenFile(*studio, 2, wav);
    ASSERT_NE(studio->pads.id(2), 0u);
    EXPECT_EQ(studio->pads.name(2), "horn");
    const PadOptions options = studio->padOptions(2);
    EXPECT_EQ(options.gain, 1.0f);
    EXPECT_FALSE(options.loop);
    EXPECT_TRUE(options.ducks);
    EXPECT_TRUE(options.normalise) << "new pads play at the common loudness";
    // The quoted path ends with the file's name (backslashes are escaped on Windows).
    EXPECT_NE(readFile(rig.settingsPath).find("horn.wav\" 1 0 1 \"horn\" -1 1\n"),
              std::string::npos);

    // Pressing the loaded pad plays it; pressing again stops it.
    pressPad(*studio, 2);
    EXPECT_TRUE(studio->commandMessage.empty());
    std::array<dsp::MixSource, playback::kSoundboardVoices> records{};
    EXPECT_EQ(rig.soundboard.render(480, records), 1u);
    EXPECT_TRUE(rig.soundboard.isPlaying(studio->pads.id(2)));
    EXPECT_TRUE(dialog->opened.empty());
}

TEST_F(MixerCommandsTest, AFailedImportShowsTheLibraryLineLogsItAndLeavesThePadEmpty) {
    const std::size_t errorsBefore = rig.errorRecords();
    const auto flac = rig.dir.path() / "song.flac";
    testing::writeFile(flac, "fLaC\0\0\0\x22");
    importChosenFile(*studio, 4, flac);
    EXPECT_EQ(studio->pads.id(4), 0u);
    EXPECT_FALSE(studio->commandMessage.empty());
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::library_flac));
    EXPECT_EQ(rig.errorRecords(), errorsBefore + 1);
}

TEST_F(MixerCommandsTest, APadWhoseFileIsMissingPlaysNothing) {
    ASSERT_TRUE(studio->loadPad(6, rig.dir.path() / "gone.wav", kNewPadOptions, 9));
    EXPECT_EQ(studio->pads.id(6), 9u);
    EXPECT_EQ(studio->pads.sound(6), nullptr);
    playPad(*studio, 6);
    EXPECT_TRUE(studio->commandMessage.empty());  // the soundboard took the request
    std::array<dsp::MixSource, playback::kSoundboardVoices> records{};
    rig.soundboard.render(480, records);
    EXPECT_EQ(rig.soundboard.render(480, records), 0u);
    EXPECT_FALSE(rig.soundboard.isPlaying(9));
}

TEST_F(MixerCommandsTest, PadOptionChangesReachTheSoundboardAndTheSettingsFile) {
    load(0);
    changePadOptions(*studio, 0, PadOptions{0.5f, true, false});
    const auto held = rig.soundboard.settingsOf(studio->pads.id(0));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->gain, 0.5f);
    EXPECT_TRUE(held->loop);
    EXPECT_FALSE(held->ducks);
    EXPECT_NE(readFile(rig.settingsPath).find("\" 0.5 1 0 \""), std::string::npos);
}

TEST_F(MixerCommandsTest, InputSourceChoiceSetsTheGuideFlagAndSavesOnlyOnSuccess) {
    ASSERT_TRUE(chooseInputSource(*studio, device::InputSource::Pc));
    EXPECT_EQ(rig.devices.inputSource(), device::InputSource::Pc);
    EXPECT_TRUE(studio->firstRun.canAdvance());
    const std::string saved = readFile(rig.settingsPath);
    EXPECT_EQ(saved.substr(saved.rfind('\n', saved.size() - 2) + 1, 2), "1 ");

    // A device manager that no longer takes commands refuses the choice.
    std::filesystem::remove(rig.settingsPath);
    rig.devices.stop();
    const std::size_t errorsBefore = rig.errorRecords();
    EXPECT_FALSE(chooseInputSource(*studio, device::InputSource::Phone));
    EXPECT_FALSE(studio->firstRun.canAdvance());
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    EXPECT_EQ(rig.errorRecords(), errorsBefore + 1);
    EXPECT_FALSE(std::filesystem::exists(rig.settingsPath));
}

TEST_F(MixerCommandsTest, TheInputMeterFollowsTheChosenSourceAtOnce) {
    // Voice in the phone stage; the PC microphone stays silent.
    const auto feedPhone = [&] {
        const std::vector<std::int16_t> loud(4096, 16384);
        std::vector<float> period(480);
        ASSERT_TRUE(rig.phoneStage.start());
        for (int i = 0; i < 20 && rig.phoneStage.inputPeak() == 0.0f; ++i) {
            rig.ring.write(loud.data(), loud.size());
            rig.phoneStage.pump();
            rig.phoneStage.read(period);
        }
        ASSERT_GT(rig.phoneStage.inputPeak(), 0.4f);
    };
    feedPhone();
    EXPECT_EQ(activeInputPeak(*studio), rig.phoneStage.inputPeak());
    ASSERT_TRUE(chooseInputSource(*studio, device::InputSource::Pc));
    feedPhone();  // the switch stopped it; the meter must not show it any more
    EXPECT_EQ(activeInputPeak(*studio), rig.micStage.inputPeak());
    EXPECT_EQ(activeInputPeak(*studio), 0.0f);
}

TEST_F(MixerCommandsTest, MonitoringIsRequestedReportedAndSaved) {
    setMonitoring(*studio, true);
    EXPECT_TRUE(rig.devices.monitorRequested());
    EXPECT_TRUE(studio->commandMessage.empty());
    const std::string saved = readFile(rig.settingsPath);
    EXPECT_NE(saved.find("\n0 1 1 \"cable-in\" \"\"\n"), std::string::npos) << saved;
}

TEST_F(MixerCommandsTest, PadsAreRenamedColouredReplacedAndRemovedThroughTheirMenu) {
    load(3);
    ASSERT_TRUE(studio->favouritePads[0] == -1);
    const std::int32_t id = studio->pads.id(3);
    EXPECT_EQ(studio->pads.name(3), "horn");
    ASSERT_TRUE(renamePad(*studio, 3, "  Air \x01horn  "));
    EXPECT_EQ(studio->pads.name(3), "Air horn") << "trimmed, control characters dropped";
    ASSERT_TRUE(setPadColour(*studio, 3, 0x3E63DD));
    EXPECT_FALSE(setPadColour(*studio, 3, 0x1000000));
    EXPECT_EQ(studio->pads.colour(3), 0x3E63DD);
    EXPECT_NE(readFile(rig.settingsPath).find("\"Air horn\" 4088797 1\n"), std::string::npos);

    // Replace keeps the pad's id, options, colour and given name; the file changes.
    changePadOptions(*studio, 3, {0.25f, true, false});
    const auto drum = rig.dir.path() / "drum.wav";
    writeWav(drum, 9600);
    replacePad(*studio, 3);
    EXPECT_EQ(dialog->opened, (std::vector<int>{3}));
    importChosenFile(*studio, 3, drum);
    EXPECT_EQ(studio->pads.id(3), id);
    EXPECT_EQ(studio->pads.path(3), drum);
    EXPECT_EQ(studio->pads.name(3), "Air horn");
    EXPECT_EQ(studio->pads.options(3).gain, 0.25f);
    EXPECT_EQ(studio->pads.colour(3), 0x3E63DD);
    EXPECT_EQ(studio->pads.sound(3)->length48k(), 9600u);
    EXPECT_EQ(studio->pads.order().size(), 1u);
    // A file that cannot be imported leaves the pad as it was.
    EXPECT_FALSE(putFileOnPad(*studio, 3, rig.dir.path() / "missing.wav"));
    EXPECT_EQ(studio->pads.path(3), drum);
    EXPECT_NE(studio->pads.sound(3), nullptr);

    // A renamed pad keeps its name; an unrenamed one takes the new file's.
    load(4);
    ASSERT_TRUE(putFileOnPad(*studio, 4, drum));
    EXPECT_EQ(studio->pads.name(4), "drum");

    // Remove empties the pad, frees its memory and clears a favourite that played it.
    ASSERT_TRUE(rig.transport.setFavourite(0, id, "Air horn"));
    studio->favouritePads[0] = 3;
    const std::uint64_t used = studio->pads.library().memoryUsed();
    ASSERT_TRUE(removePad(*studio, 3));
    EXPECT_FALSE(studio->pads.loaded(3));
    EXPECT_EQ(studio->pads.sound(3), nullptr);
    EXPECT_LT(studio->pads.library().memoryUsed(), used);
    EXPECT_EQ(rig.soundboard.padOf(id), std::nullopt);
    EXPECT_EQ(studio->favouritePads[0], -1);
    EXPECT_EQ(rig.sink.favourite(0), 0);
    EXPECT_FALSE(removePad(*studio, 3)) << "already empty";
    EXPECT_EQ(readFile(rig.settingsPath).find("drum.wav\" 0.25"), std::string::npos);
    EXPECT_EQ(studio->pads.order().size(), 1u);
    // The emptied pad takes a new sound as any other.
    load(3);
    EXPECT_TRUE(studio->pads.loaded(3));
}

TEST_F(MixerCommandsTest, DroppedFilesGoOntoThePadUnderThemThenTheNextEmptyOnes) {
    load(6);
    const auto a = rig.dir.path() / "a.wav";
    const auto b = rig.dir.path() / "b.wav";
    const auto c = rig.dir.path() / "c.wav";
    for (const auto& path : {a, b, c}) {
        writeWav(path, 480);
    }
    dropFiles(*studio, 6, {a, b, c});
    EXPECT_EQ(studio->pads.path(6), a) << "the pad under the drop is replaced";
    EXPECT_EQ(studio->pads.path(7), b);
    EXPECT_EQ(studio->pads.path(8), c);
    dropFiles(*studio, -1, {b});
    EXPECT_EQ(studio->pads.path(0), b) << "away from the pads: the first empty pad";

    // The window's drop point picks the pad drawn there.
    studio->page = kPageMixer;
    studio->padRects[20] = {100.0f, 200.0f, 180.0f, 258.0f};
    EXPECT_EQ(padAt(*studio, 150.0f, 230.0f), 20);
    EXPECT_EQ(padAt(*studio, 180.0f, 230.0f), -1);
    dropFilesAt(*studio, {{c}, 101.0f, 201.0f});
    EXPECT_EQ(studio->pads.path(20), c);
    studio->page = kPageSettings;
    EXPECT_EQ(padAt(*studio, 150.0f, 230.0f), -1) << "pads are not drawn on other pages";
}

}  // namespace
}  // namespace vellantro::ui
