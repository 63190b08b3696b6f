// The pad bank's rules apart from threads: names as pads keep them, loads of taken or
// missing pads, and the soundboard's refusals leaving nothing behind.
#include "playback/pad_bank.h"

#include <gtest/gtest.h>

#include "sound_test_files.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

TEST(PadName, IsTrimmedFreeOfControlCharactersAndCutOnACharacter) {
    struct Row {
        std::string given;
        std::string kept;
    };
    const std::string eAcute = "\xC3\xA9";
    const Row rows[] = {
        {"  Horn  ", "Horn"},
        {"Air\thorn\n", "Airhorn"},
        {"\x7F", ""},
        {"   ", ""},
        {std::string(200, 'a'), std::string(kMaxPadNameBytes, 'a')},
        // 127 ASCII bytes then a two-byte letter that would end at byte 129: cut before it.
        {std::string(127, 'a') + eAcute, std::string(127, 'a')},
        {std::string(126, 'a') + eAcute, std::string(126, 'a') + eAcute},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cleanPadName(row.given), row.kept) << row.given;
    }
}

// Refuses whatever the test says and otherwise registers in order.
class ScriptedControl final : public SoundboardControl {
  public:
    std::int32_t assignPad(PadId pad, SoundSource* source, SoundSettings settings,
                           std::int32_t requestedId) override {
        return refuse ? 0 : board.addSound(pad, source, settings, requestedId);
    }
    bool removeSound(std::int32_t id) override { return !refuse && board.removeSound(id); }
    bool updateSoundSettings(std::int32_t id, SoundSettings settings) override {
        return !refuse && board.updateSettings(id, settings);
    }
    bool play(std::int32_t id) override { return !refuse && board.play(id); }

    Soundboard board;
    bool refuse = false;
};

TEST(PadBank, LoadsOnlyEmptyPadsAndASoundboardRefusalLeavesNothing) {
    testing::TempDir dir;
    const auto wav = dir.path() / "Bell.wav";
    testing::writeBytes(wav, testing::wavFile({48000, 1, 16, 1, 4800}));
    ScriptedControl control;
    PadBank bank(control, control.board);

    control.refuse = true;
    const PadLoad refused = bank.load(2, wav, {}, 0);
    EXPECT_FALSE(refused.registered);
    EXPECT_EQ(refused.import.code, ImportCode::Ok);
    EXPECT_EQ(bank.library().memoryUsed(), 0u) << "the imported sound is freed again";
    EXPECT_FALSE(bank.loaded(2));

    control.refuse = false;
    ASSERT_TRUE(bank.load(2, wav, {}, 0).registered);
    EXPECT_EQ(bank.name(2), "Bell");
    EXPECT_FALSE(bank.load(2, wav, {}, 0).registered) << "taken";
    EXPECT_FALSE(bank.load(kPadCount, wav, {}, 0).registered) << "no such pad";
    EXPECT_EQ(bank.padOfId(bank.id(2)), 2u);
    EXPECT_EQ(control.board.padOf(bank.id(2)), padIdOf(2));

    // A missing file with an id keeps the pad: it plays nothing, and can be removed.
    const PadLoad missing = bank.load(5, dir.path() / "gone.wav", {}, 9, "Kept name", 0x102030);
    EXPECT_TRUE(missing.registered);
    EXPECT_NE(missing.import.code, ImportCode::Ok);
    EXPECT_EQ(bank.sound(5), nullptr);
    EXPECT_EQ(bank.name(5), "Kept name");
    EXPECT_EQ(bank.colour(5), 0x102030);
    EXPECT_EQ(bank.order().size(), 2u);

    control.refuse = true;
    EXPECT_FALSE(bank.remove(5)) << "the soundboard refuses: the pad stays";
    EXPECT_TRUE(bank.loaded(5));
    control.refuse = false;
    EXPECT_TRUE(bank.remove(5));
    EXPECT_FALSE(bank.rename(5, "x"));
    EXPECT_FALSE(bank.setColour(5, 0));
    ASSERT_EQ(bank.order().size(), 1u);
    EXPECT_EQ(bank.order()[0], 2u);
}

}  // namespace
}  // namespace vellantro::playback
