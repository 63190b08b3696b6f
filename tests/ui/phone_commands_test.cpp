// The phone page's commands against the real transport (not started), bindings, router
// and store: favourite labels and their UTF-8-safe cut, the collapsed-action swap, and
// shortcut assignment with its messages.
#include "ui/phone_commands.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "hotkey/hotkey_bindings.h"
#include "platform/utf8.h"
#include "studio_rig.h"
#include "ui/mixer_commands.h"

namespace vellantro::ui {
namespace {

using testing::readFile;
using testing::StudioRig;
using testing::writeWav;

// Counts pieces, not bytes: thirty repeats of a two-byte character give a string of 60 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The expected sizes show a limit of 48 bytes that yields to character boundaries. With 47 letters
// and a two-byte character the name is 49 bytes; keeping 48 would leave half a character, so the
// cut goes back to 47.
TEST(FavouriteLabelCut, RemovesWholeCharactersUntilTheLabelFits) {
    struct Case {
        std::string name;
        std::size_t expectedBytes;
    };
    // In the case with 46 letters, the euro sign takes bytes 47 to 49 and the "b" is byte 50.
    // Dropping the sign also drops the "b", since the result has to be an unbroken start of the
    // name.
    const Case cases[] = {
        {"Airhorn", 7},
        {repeat("a", 48), 48},
        {repeat("\xC5\x9F", 30), 48},                  // 60 bytes of two-byte characters
        {repeat("a", 47) + "\xC3\xA9", 47},            // a two-byte character over the edge
        {repeat("a", 48) + "\xC3\xA9", 48},            // the 49th byte starts a character
        {repeat("a", 46) + "\xE2\x82\xAC" + "b", 46},  // a three-byte character over the edge
        {repeat("a", 45) + "\xF0\x9F\x93\xA2", 45},    // a four-byte character over the edge
    };
    for (const Case& c : cases) {
        const std::string cut = cutLabel(c.name);
        EXPECT_EQ(cut.size(), c.expectedBytes) << c.name;
        // The size alone would also pass for a label of the right length with altered text.
        EXPECT_EQ(cut, c.name.substr(0, c.expectedBytes));
    }
}

// Runs the commands without drawing a frame and compares what the studio shows with what the rig's
// transport, sink, router, bindings and files hold. Members are destroyed in reverse order, so the
// studio goes before the rig it was made from.
class PhoneCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { studio = rig.makeStudio(); }
    // The pad takes its name from the file, so a test picks a label by naming the WAV. A failed
    // load is reported with EXPECT because gtest's ASSERT macros need a function returning void;
    // the test then carries on.
    int loadNamed(int pad, const std::string& name) {
        const auto path = rig.dir.path() / platform::pathFromUtf8(name + ".wav");
        writeWav(path, 480);
        EXPECT_TRUE(studio->loadPad(pad, path, kNewPadOptions, 0)) << studio->commandMessage;
        return pad;
    }
    // What a binding field does with keys pressed while it captures.
    void press(std::uint8_t action, std::initializer_list<std::uint16_t> keys) {
        // Set before any key arrives: the router gathers the chord, and this field tells which
        // action it is meant for.
        studio->capturingAction = action;
        rig.router.beginCapture();
        for (const std::uint16_t key : keys) {
            rig.router.onKey(hotkey::KeyEvent{key, 0x10, false, false});
        }
        // The third field is true here, for a release. The releases come in a loop of their own,
        // so the whole chord is held down before its first key goes up.
        for (const std::uint16_t key : keys) {
            rig.router.onKey(hotkey::KeyEvent{key, 0x10, true, false});
        }
        // No frame runs in these tests, so the step that takes the captured chord and binds it is
        // called by hand.
        finishKeyCapture(*studio);
    }
    const std::filesystem::path& hotkeyFile() const { return rig.store.path(); }

    StudioRig rig;
    std::unique_ptr<Studio> studio;
};

TEST_F(PhoneCommandsTest, ChoosingAPadSetsTheCutLabelOnTheTransportAndSaves) {
    // Thirty characters of two bytes are 60 bytes; the 48-byte limit leaves 24 of them.
    const std::string name = repeat("\xC5\x9F", 30);
    const int pad = loadNamed(4, name);
    ASSERT_TRUE(chooseFavourite(*studio, 1, pad));
    const std::string label = repeat("\xC5\x9F", 24);
    EXPECT_EQ(rig.transport.controlState().labels[1], label);
    EXPECT_EQ(favouriteLabel(*studio, 1), label);
    EXPECT_EQ(studio->favouritePads[1], pad);
    // The sink knows the favourite by the pad's id, while the studio keeps the pad's index.
    EXPECT_EQ(rig.sink.favourite(1), studio->pads.id(pad));
    EXPECT_NE(readFile(rig.settingsPath).find("4 \"" + label + "\"\n"), std::string::npos);
}

TEST_F(PhoneCommandsTest, ARefusedFavouriteChangesNothingAndSaysSo) {
    const int pad = loadNamed(2, "bell\xE2\x80\xAE");  // a direction override the phone refuses
    const std::size_t errorsBefore = rig.errorRecords();
    EXPECT_FALSE(chooseFavourite(*studio, 0, pad));
    // -1 marks a slot with no pad. The slot, its label and the transport are each checked, so a
    // change carried out halfway would show.
    EXPECT_EQ(studio->favouritePads[0], -1);
    EXPECT_EQ(favouriteLabel(*studio, 0), "");
    EXPECT_EQ(rig.transport.controlState().labels[0], "");
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    // The count was taken after the pad was loaded, so the one new record comes from the refused
    // choice.
    EXPECT_EQ(rig.errorRecords(), errorsBefore + 1);
}

TEST_F(PhoneCommandsTest, AssignSendsTheEditedLabelOnlyForASlotWithAPad) {
    EXPECT_FALSE(assignFavourite(*studio, 2));
    // Nothing has been saved in this fresh rig, so a missing file proves that the refused call did
    // not write settings.
    EXPECT_FALSE(std::filesystem::exists(rig.settingsPath));

    const int pad = loadNamed(0, "horn");
    ASSERT_TRUE(chooseFavourite(*studio, 2, pad));
    auto& buffer = studio->favouriteLabels[2];
    // memcpy below brings the eight letters without a terminator; the zeros written here end the
    // text.
    buffer.fill('\0');
    std::memcpy(buffer.data(), "Big horn", 8);
    ASSERT_TRUE(assignFavourite(*studio, 2));
    EXPECT_EQ(rig.transport.controlState().labels[2], "Big horn");
    EXPECT_TRUE(studio->commandMessage.empty());
    EXPECT_NE(readFile(rig.settingsPath).find("0 \"Big horn\"\n"), std::string::npos);
}

TEST_F(PhoneCommandsTest, ChoosingAnActionShownElsewhereSwapsTheTwoPositions) {
    ASSERT_EQ(rig.transport.controlState().actions, (std::array<std::uint8_t, 3>{1, 2, 3}));
    // Action 3 stood in the last position, so that position receives action 1, which it displaces:
    // 1 2 3 becomes 3 2 1. No action is shown twice.
    ASSERT_TRUE(chooseCollapsedAction(*studio, 0, 3));
    EXPECT_EQ(rig.transport.controlState().actions, (std::array<std::uint8_t, 3>{3, 2, 1}));
    // Action 5 is not on show, so it simply replaces action 2 and the other positions stay.
    ASSERT_TRUE(chooseCollapsedAction(*studio, 1, 5));
    EXPECT_EQ(rig.transport.controlState().actions, (std::array<std::uint8_t, 3>{3, 5, 1}));
    EXPECT_NE(readFile(rig.settingsPath).find("\n3 5 1 \n"), std::string::npos);
    EXPECT_EQ(actionName(*studio, rig.transport.controlState(), 1),
              studio->text(core::MessageKey::ui_microphone));
    // Action 4 stands for the second favourite. Its slot has no pad, so nothing follows the colon.
    EXPECT_EQ(actionName(*studio, rig.transport.controlState(), 4), "Favourite 2: ");
}

TEST_F(PhoneCommandsTest, AChordPressedInTheFieldIsStoredAndAConflictIsShownNotStored) {
    press(2, {hotkey::kVkLControl, 'M'});
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::hotkey_assigned));
    EXPECT_EQ(studio->capturingAction, 0);
    const std::string stored = readFile(hotkeyFile());
    // The line holds the action, the key code in hex (004D is 'M') and the modifiers, where 0001
    // is Ctrl.
    EXPECT_EQ(stored, "vellantro-hotkeys 1\nbind 2 004D 0001\n");

    // The same chord for a pad names the action that holds it; nothing changes.
    const int pad = loadNamed(6, "Horn");
    // Right Ctrl clashes with the chord stored from left Ctrl, so a chord does not keep which side
    // was pressed.
    press(hotkey::padAction(static_cast<std::size_t>(pad)), {hotkey::kVkRControl, 'M'});
    EXPECT_EQ(studio->commandMessage,
              studio->catalog.format(
                  core::MessageKey::ui_key_in_use,
                  {{"chord", "Ctrl+M"}, {"action", studio->text(core::MessageKey::ui_effects)}}));
    hotkey::HotkeyChord chord;
    EXPECT_FALSE(rig.bindings.lookup(hotkey::padAction(6), chord));
    EXPECT_EQ(readFile(hotkeyFile()), stored);

    // F-keys alone and the Windows key work for pads, and the pad shows its chord.
    press(hotkey::padAction(6), {hotkey::kVkF1 + 8});
    EXPECT_EQ(studio->padHotkeys[6], "F9");
    press(hotkey::padAction(7), {hotkey::kVkLWin, '3'});
    // Binding a pad changes the header from 1 to 2. Pads are written counting from one, so index 6
    // becomes "pad 07"; 0078 is F9 and 0008 the Windows key.
    EXPECT_EQ(readFile(hotkeyFile()),
              "vellantro-hotkeys 2\nbind 2 004D 0001\npad 07 0078 0000\npad 08 0033 0008\n");
    // A letter alone is refused with the rule's message; Escape stores nothing.
    press(hotkey::padAction(9), {'Q'});
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::hotkey_needs_modifier));
    press(hotkey::padAction(9), {hotkey::kVkEscape});
    EXPECT_FALSE(rig.bindings.lookup(hotkey::padAction(9), chord));
    EXPECT_EQ(bindingName(*studio, hotkey::padAction(6)), "Pad 7: Horn");
}

TEST_F(PhoneCommandsTest, ClearRemovesTheBindingAndTheFieldShowsNone) {
    press(5, {hotkey::kVkLControl, hotkey::kVkLShift, 'K'});
    hotkey::HotkeyChord chord;
    ASSERT_TRUE(rig.bindings.lookup(5, chord));
    // Opens a capture and leaves it unfinished, so that clearing happens while the field still
    // waits for keys.
    studio->capturingAction = 5;
    rig.router.beginCapture();
    clearShortcut(*studio, 5);
    EXPECT_FALSE(rig.router.capturing()) << "a capture in the field ends with it";
    EXPECT_EQ(studio->capturingAction, 0);
    EXPECT_FALSE(rig.bindings.lookup(5, chord));
    EXPECT_EQ(readFile(hotkeyFile()), "vellantro-hotkeys 1\n");
    EXPECT_TRUE(studio->commandMessage.empty());
}

TEST_F(PhoneCommandsTest, AShortcutThatCannotBeStoredReportsFailure) {
    // With a plain file standing where the folder belongs, the store cannot create its file.
    std::filesystem::remove_all(hotkeyFile().parent_path());
    testing::writeFile(hotkeyFile().parent_path(), "");  // a file where the folder goes
    const std::size_t errorsBefore = rig.errorRecords();
    // Ctrl+J is a chord the rules accept, so the failure can come from storing it and not from a
    // missing modifier.
    press(1, {hotkey::kVkLControl, 'J'});
    EXPECT_EQ(studio->commandMessage, studio->text(core::MessageKey::ui_command_failed));
    EXPECT_EQ(rig.errorRecords(), errorsBefore + 1);
}

}  // namespace
}  // namespace vellantro::ui
