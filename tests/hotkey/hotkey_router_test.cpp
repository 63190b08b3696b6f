// Key tracking and exact-modifier matching of HotkeyRouter, fed key events directly.
#include "hotkey/hotkey_router.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "hotkey/chord_name.h"
#include "hotkey/recording_dispatcher.h"

namespace vellantro::hotkey {
namespace {

using testing::RecordingDispatcher;

constexpr std::uint16_t kVkF5 = 0x74;
constexpr std::uint16_t kVkA = 0x41;
// A generic Shift event does not say which side was pressed. These scan codes tell the router
// whether to treat it as the left or the right key.
constexpr std::uint16_t kScanLShift = 0x2A;
constexpr std::uint16_t kScanRShift = 0x36;

// A press or release: the key, the scan code, up, extended.
KeyEvent down(std::uint16_t vkey, std::uint16_t makeCode = 0x10, bool extended = false) {
    return KeyEvent{vkey, makeCode, false, extended};
}
// The release must name the same physical key as the press. For generic modifier codes that
// depends on the make code and the extended flag as well as the virtual key.
KeyEvent up(std::uint16_t vkey, std::uint16_t makeCode = 0x10, bool extended = false) {
    return KeyEvent{vkey, makeCode, true, extended};
}

// One scenario: the bindings to set up, the key events to feed in order, and the complete list of
// actions that must come out. An empty list means that nothing may fire.
struct RouterCase {
    const char* name;
    std::vector<HotkeyBinding> bindings;
    std::vector<KeyEvent> events;
    std::vector<std::uint8_t> dispatched;
};

class RouterMatching : public ::testing::TestWithParam<RouterCase> {};

// Bindings, dispatcher and router are new for each row, so no held key carries over from one row
// to the next.
TEST_P(RouterMatching, DispatchesExactly) {
    const RouterCase& c = GetParam();
    HotkeyBindings bindings{};
    for (const HotkeyBinding& b : c.bindings) {
        // A refused binding ends the row here; otherwise a row that expects no dispatch could pass
        // merely because nothing was bound.
        ASSERT_EQ(bindings.assign(b.action, b.chord).code, AssignCode::Assigned);
    }
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();
    for (const KeyEvent& e : c.events) {
        router.onKey(e);
    }
    // Comparing the whole list checks order and number together, so an extra dispatch caused by
    // key repeat fails just as a missing one does.
    EXPECT_EQ(dispatcher.actions, c.dispatched);
}

// The fields are the action, a value these tests leave at 0, and the chord. Only the action and
// the chord are handed to assign.
const HotkeyBinding kCtrlF5{1, 0, {kVkF5, kModifierCtrl}};
const HotkeyBinding kF1Alone{2, 0, {kVkF1, 0}};

// A binding fires on the press of its main key, with exactly its modifiers held. In the first row
// three downs of F5 are one press and two repeats, the up ends the press, and the next down fires
// again, giving {1, 1}. In RightShiftByScanCode the generic Shift with scan code 0x36 is stored as
// the right key, so releasing kVkRShift clears it and the second F1 finds no Shift. In
// TwoBindingsEachFire the last F1 is silent because Ctrl is still down.
INSTANTIATE_TEST_SUITE_P(
    Presses, RouterMatching,
    ::testing::Values(
        RouterCase{
            "CtrlF5OncePerPressRepeatIgnored",
            {kCtrlF5},
            {down(kVkLControl), down(kVkF5), down(kVkF5), down(kVkF5), up(kVkF5), down(kVkF5)},
            {1, 1}},
        RouterCase{"GenericCtrlNormalisedToLeft",
                   {kCtrlF5},
                   {down(kVkControl), down(kVkF5), up(kVkF5), up(kVkControl), down(kVkF5)},
                   {1}},
        RouterCase{
            "RightCtrlByExtendedFlag", {kCtrlF5}, {down(kVkControl, 0x1D, true), down(kVkF5)}, {1}},
        RouterCase{"RightCtrlCode", {kCtrlF5}, {down(kVkRControl), down(kVkF5)}, {1}},
        RouterCase{"ExtraShiftBlocksMatch",
                   {kCtrlF5},
                   {down(kVkLControl), down(kVkLShift), down(kVkF5)},
                   {}},
        RouterCase{"F5WithoutCtrl", {kCtrlF5}, {down(kVkF5)}, {}},
        RouterCase{"ReleasedCtrlNoLongerHeld",
                   {kCtrlF5},
                   {down(kVkLControl), up(kVkLControl), down(kVkF5)},
                   {}},
        // Left Ctrl released while right Ctrl is still held: still Ctrl.
        RouterCase{"OneOfTwoCtrlsReleased",
                   {kCtrlF5},
                   {down(kVkLControl), down(kVkRControl), up(kVkLControl), down(kVkF5)},
                   {1}},
        RouterCase{"F1AloneFires", {kF1Alone}, {down(kVkF1)}, {2}},
        RouterCase{"AltF1DoesNotFireF1", {kF1Alone}, {down(kVkMenu), down(kVkF1)}, {}},
        RouterCase{"RightAltByExtendedFlagCountsAsAlt",
                   {{3, 0, {kVkF1, kModifierAlt}}},
                   {down(kVkMenu, 0x38, true), down(kVkF1)},
                   {3}},
        RouterCase{
            "RightShiftByScanCode",
            {{4, 0, {kVkF1, kModifierShift}}},
            {down(kVkShift, kScanRShift), down(kVkF1), up(kVkF1), up(kVkRShift), down(kVkF1)},
            {4}},
        RouterCase{"LeftShiftByScanCode",
                   {{4, 0, {kVkF1, kModifierShift}}},
                   {down(kVkShift, kScanLShift), down(kVkF1)},
                   {4}},
        RouterCase{"WinKeyModifier",
                   {{5, 0, {kVkA, kModifierWin | kModifierCtrl}}},
                   {down(kVkRWin), down(kVkLControl), down(kVkA)},
                   {5}},
        // An unbound key is untracked: it neither fires nor disturbs what is held.
        RouterCase{"UnboundKeyLeavesStateAlone",
                   {kCtrlF5},
                   {down(kVkLControl), down(kVkA), up(kVkA), down(kVkF5)},
                   {1}},
        RouterCase{"ModifierPressAloneNeverDispatches", {kCtrlF5}, {down(kVkLControl)}, {}},
        RouterCase{"InvalidEventsIgnored",
                   {kF1Alone},
                   {KeyEvent{kVkF1, 255, false, false}, KeyEvent{255, 0x3B, false, false},
                    KeyEvent{0, 0x3B, false, false}, down(kVkF1)},
                   {2}},
        RouterCase{"TwoBindingsEachFire",
                   {kCtrlF5, kF1Alone},
                   {down(kVkF1), up(kVkF1), down(kVkLControl), down(kVkF5), down(kVkF1)},
                   {2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// rebuildKeys forgets which keys are down. The first down fires and the second is a repeat, but
// the down after the rebuild looks like a new press, so action 2 fires again although the key was
// never released.
TEST(HotkeyRouter, RebuildWhileHeldTurnsTheNextRepeatIntoAPress) {
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(2, {kVkF1, 0}).code, AssignCode::Assigned);
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();

    router.onKey(down(kVkF1));
    router.onKey(down(kVkF1));
    ASSERT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{2}));
    router.rebuildKeys();
    router.onKey(down(kVkF1));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{2, 2}));
}

TEST(HotkeyRouter, FollowsTheBindingsAfterRebuild) {
    HotkeyBindings bindings{};
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();
    // The left and right keys of the four modifiers are tracked even when nothing is bound: 4 * 2
    // = 8.
    EXPECT_EQ(router.trackedKeyCount(), 8u);

    // The router sees the same bindings object, but its table of tracked keys does not change
    // until rebuildKeys runs. Each change to the bindings therefore has to be followed by a
    // rebuild.
    ASSERT_EQ(bindings.assign(3, {kVkA, kModifierCtrl}).code, AssignCode::Assigned);
    router.onKey(down(kVkLControl));
    router.onKey(down(kVkA));
    EXPECT_TRUE(dispatcher.actions.empty()) << "A is not tracked until the table is rebuilt";

    router.rebuildKeys();
    // Ctrl has to go down again, because the rebuild dropped the state of the earlier press.
    router.onKey(down(kVkLControl));
    // A release of a key the router does not hold down is harmless and fires nothing; the down
    // that follows is an ordinary press.
    router.onKey(up(kVkA));
    router.onKey(down(kVkA));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{3}));

    // Once its only binding is gone and the table is rebuilt, A is no longer tracked and the count
    // falls back to the eight modifiers.
    bindings.remove(3);
    router.rebuildKeys();
    router.onKey(down(kVkLControl));
    router.onKey(down(kVkA));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(router.trackedKeyCount(), 8u);
}

TEST(HotkeyRouter, EveryActionAndPadFitsBesideTheEightModifiers) {
    HotkeyBindings bindings{};
    // Remote actions on Ctrl+B..F, pads on F1..F24 and then Win+digits.
    std::vector<HotkeyChord> chords;
    // Action 1 gets Ctrl+B (0x41 + 1) and action 5 gets Ctrl+F.
    for (std::uint8_t action = 1; action <= 5; ++action)
        chords.push_back({static_cast<std::uint16_t>(kVkA + action), kModifierCtrl});
    for (std::uint16_t f = kVkF1; f <= kVkF24; ++f)
        chords.push_back({f, 0});
    // The 5 Ctrl chords and 24 function keys make 29, and digits from '1' upwards fill the rest up
    // to kMaxBindings.
    for (std::uint16_t digit = '1'; chords.size() < kMaxBindings; ++digit)
        chords.push_back({digit, kModifierWin});
    for (std::uint8_t action = 1; action <= kMaxBindings; ++action) {
        ASSERT_EQ(bindings.assign(action, chords[action - 1]).code, AssignCode::Assigned)
            << int(action);
    }
    // The chord itself would be acceptable, so the answer shows that the action number is checked
    // even when the table is already filled.
    EXPECT_EQ(bindings.assign(kLastPadAction + 1, {kVkA, kModifierAlt}).code,
              AssignCode::UnknownAction);
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();
    // No two chords share a main key, so each binding adds exactly one tracked key to the eight
    // modifiers.
    EXPECT_EQ(router.trackedKeyCount(), 8u + kMaxBindings);
    std::vector<std::uint8_t> expected;
    for (std::uint8_t action = 1; action <= kMaxBindings; ++action) {
        const HotkeyChord& chord = chords[action - 1];
        // Picks a physical key for the chord's modifier: right Ctrl for the first five, left Win
        // for the digits, and 0 for the bare function keys, which are pressed alone.
        const std::uint16_t modifier = chord.modifiers == kModifierCtrl  ? kVkRControl
                                       : chord.modifiers == kModifierWin ? kVkLWin
                                                                         : 0;
        if (modifier != 0)
            router.onKey(down(modifier, 0x5B, true));
        router.onKey(down(chord.key));
        router.onKey(up(chord.key));
        // The modifier must be up before the next chord. If Ctrl stayed down after action 5, the
        // F1 of action 6 would arrive as Ctrl+F1 and match nothing.
        if (modifier != 0)
            router.onKey(up(modifier, 0x5B, true));
        expected.push_back(action);
    }
    EXPECT_EQ(dispatcher.actions, expected);
}

// The system's answer, set by the test.
struct FakeModifierState final : ModifierState {
    // An empty optional means the system cannot tell; 0 is a real answer and means that no
    // modifier is held. The router treats the two differently.
    std::optional<std::uint16_t> held;
    int asked = 0;
    std::optional<std::uint16_t> heldModifiers() override {
        // The counter lets the test prove that the router really consulted this object.
        ++asked;
        return held;
    }
};

// The router tracks modifiers from key events, so a lost key-up would leave Ctrl or Alt held and
// block each chord that does not include it. A ModifierState that has an answer overrides what the
// events suggest.
TEST(HotkeyRouter, AKeyUpLostToTheSecureDesktopLeavesNoModifierHeld) {
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(1, {kVkF1, 0}).code, AssignCode::Assigned);
    ASSERT_EQ(bindings.assign(2, {kVkA, kModifierCtrl | kModifierAlt}).code, AssignCode::Assigned);
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    FakeModifierState system;
    // From here on the router can ask the system which modifiers are held; without this call it
    // has only the key events to go by.
    router.setModifierState(&system);
    router.rebuildKeys();

    // Ctrl+Alt+Del: the secure desktop swallows both key-ups.
    router.onKey(down(kVkLControl));
    router.onKey(down(kVkLMenu));
    // By the events alone Ctrl and Alt are still down, and F1 would be seen as Ctrl+Alt+F1. The
    // system's answer of 0 wins, and action 1 fires.
    system.held = 0;
    router.onKey(down(kVkF1));
    router.onKey(up(kVkF1));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{1})) << "F1 alone matches again";
    EXPECT_GT(system.asked, 0);

    // A modifier pressed while the events went elsewhere counts as the system says.
    system.held = kModifierCtrl | kModifierAlt;
    // The system reports Ctrl and Alt, so A completes the chord of action 2 without a new down
    // event for either modifier.
    router.onKey(down(kVkA));
    router.onKey(up(kVkA));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{1, 2}));

    // When the system cannot tell, the key events decide, as without a modifier state.
    system.held.reset();
    // With no answer from the system the tracked Ctrl counts again, so F1 is not pressed alone and
    // the list stays {1, 2}.
    router.onKey(down(kVkLControl));
    router.onKey(down(kVkF1));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{1, 2})) << "Ctrl+F1 is not bound";
}

// Capture runs from beginCapture to the first key that is not a modifier. That key and the
// modifiers held at that moment form the chord, which waits until takeCapture collects it.
TEST(HotkeyRouter, CaptureTakesTheFirstKeyWithItsModifiersAndDispatchesNothing) {
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(1, {kVkF5, 0}).code, AssignCode::Assigned);
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();
    std::optional<HotkeyChord> chord;
    EXPECT_FALSE(router.takeCapture(chord)) << "nothing captured yet";

    struct Row {
        const char* name;
        std::vector<KeyEvent> events;
        // An empty chord is the expected outcome of a cancelled capture.
        std::optional<HotkeyChord> chord;
    };
    // Keys without a binding, such as '1' and A, are captured too, so capture is not limited to
    // the tracked keys. Escape cancels only when pressed without a modifier; with Shift held it is
    // a chord like any other.
    const std::vector<Row> rows = {
        {"F5 alone, which is bound", {down(kVkF5)}, HotkeyChord{kVkF5, 0}},
        {"Win+1 with the left Win key",
         {down(kVkLWin, 0x5B, true), down('1')},
         HotkeyChord{'1', kModifierWin}},
        {"both Ctrl keys, one released",
         {down(kVkLControl), down(kVkRControl, 0x1D, true), up(kVkLControl), down(kVkA)},
         HotkeyChord{kVkA, kModifierCtrl}},
        {"a released modifier no longer counts",
         {down(kVkLShift, kScanLShift), up(kVkLShift, kScanLShift), down(kVkF1 + 23)},
         HotkeyChord{kVkF1 + 23, 0}},
        {"Escape cancels", {down(kVkEscape)}, std::nullopt},
        {"Shift+Escape is a chord",
         {down(kVkRShift, kScanRShift), down(kVkEscape)},
         HotkeyChord{kVkEscape, kModifierShift}},
    };
    for (const Row& row : rows) {
        router.beginCapture();
        for (const KeyEvent& e : row.events) {
            router.onKey(e);
        }
        // The main key ends the capture by itself; no further call is needed.
        EXPECT_FALSE(router.capturing()) << row.name;
        // takeCapture returns true for a cancelled capture as well and hands over an empty
        // optional. The return value says that the capture has finished, the optional says whether
        // there is a chord.
        ASSERT_TRUE(router.takeCapture(chord)) << row.name;
        EXPECT_EQ(chord, row.chord) << row.name;
        EXPECT_FALSE(router.takeCapture(chord)) << "taken once: " << row.name;
        // Release whatever the row held, as the user does.
        for (auto it = row.events.rbegin(); it != row.events.rend(); ++it) {
            // Repeating the make code and extended flag makes each release resolve to the same
            // left or right key as its press. Without these releases a modifier from one row would
            // be added to the chord of the next.
            router.onKey(KeyEvent{it->vkey, it->makeCode, true, it->extended});
        }
    }
    EXPECT_TRUE(dispatcher.actions.empty()) << "no binding fires while capturing";

    router.beginCapture();
    router.onKey(down(kVkLControl));
    // The modifiers held so far can be read while the capture is still waiting for its main key.
    EXPECT_EQ(router.captureModifiers(), kModifierCtrl);
    // Unlike Escape, cancelCapture leaves no result behind, so the takeCapture that follows
    // returns false.
    router.cancelCapture();
    EXPECT_FALSE(router.takeCapture(chord));
    // F5 is bound without modifiers, so Ctrl has to be released before the press below can match.
    router.onKey(up(kVkLControl));
    router.onKey(down(kVkF5));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{1})) << "bindings fire again";
}

// Modifiers are written in the fixed order Ctrl, Alt, Shift, Win, followed by the key. Number-pad
// digits get the prefix "Num", which keeps 0x65 apart from the 5 in the top row, and a code
// without a name falls back to its hexadecimal value, as 0x07 does.
TEST(ChordName, ReadsAsTheKeysAreLabelled) {
    EXPECT_EQ(chordName({kVkF1 + 4, kModifierCtrl | kModifierAlt}), "Ctrl+Alt+F5");
    EXPECT_EQ(chordName({'1', kModifierWin}), "Win+1");
    EXPECT_EQ(chordName({0x65, kModifierShift}), "Shift+Num 5");
    EXPECT_EQ(chordName({0x20, kModifierCtrl | kModifierShift | kModifierWin}),
              "Ctrl+Shift+Win+Space");
    EXPECT_EQ(chordName({kVkF24, 0}), "F24");
    EXPECT_EQ(keyName(0xBD), "-");
    EXPECT_EQ(keyName(0x07), "Key 0x07");
}

}  // namespace
}  // namespace vellantro::hotkey
