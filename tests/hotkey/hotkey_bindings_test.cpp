// Chord rules of HotkeyBindings::assign, and remove/lookup/findByChord.
#include "hotkey/hotkey_bindings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vellantro::hotkey {
namespace {

// The modifiers are single bits that a chord combines with |, so kCtrl | kAlt means both must be
// held. A bit outside these four, such as 0x10 in the table below, makes the chord invalid.
constexpr std::uint16_t kCtrl = kModifierCtrl;
constexpr std::uint16_t kAlt = kModifierAlt;
constexpr std::uint16_t kShift = kModifierShift;
constexpr std::uint16_t kWin = kModifierWin;
// The virtual-key code of a letter is its upper-case ASCII code, here 'A'.
constexpr std::uint16_t kVkA = 0x41;
constexpr std::uint16_t kVkF5 = 0x74;

// One row of the rule table: the assign call to make and the result it must give. The name becomes
// part of the test's name, so it has to be unique and may hold only characters GoogleTest accepts
// there.
struct AssignCase {
    const char* name;
    std::uint8_t action;
    HotkeyChord chord;
    AssignCode code;
    core::MessageKey key;
};

class AssignRules : public ::testing::TestWithParam<AssignCase> {};

// Each row runs against a fresh, empty table. No chord can be taken yet, so conflictingAction must
// be 0 whatever the code, and the count shows that only an Assigned result stores an entry.
TEST_P(AssignRules, ResultCodeAndCatalogKey) {
    const AssignCase& c = GetParam();
    HotkeyBindings bindings{};
    const AssignResult result = bindings.assign(c.action, c.chord);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.messageKey, c.key);
    EXPECT_EQ(result.conflictingAction, 0);
    EXPECT_EQ(bindings.count(), c.code == AssignCode::Assigned ? 1u : 0u);
}

// The rows probe the edges of each rule. F1 to F24 may stand alone, but kVkF24 + 1 may not.
// Ctrl+Alt+Delete and Win+L stay reserved when further modifiers are added. Modifier keys, key 0
// and key 255 cannot be the main key of a chord. Actions run from 1 to 37, with pads from 6 on,
// and pads obey the same chord rules as the others: action 20 on a bare A still needs a modifier.
INSTANTIATE_TEST_SUITE_P(
    Chords, AssignRules,
    ::testing::Values(
        AssignCase{
            "F1Alone", 1, {kVkF1, 0}, AssignCode::Assigned, core::MessageKey::hotkey_assigned},
        AssignCase{"F24WithShift",
                   1,
                   {kVkF24, kShift},
                   AssignCode::Assigned,
                   core::MessageKey::hotkey_assigned},
        AssignCase{
            "CtrlA", 1, {kVkA, kCtrl}, AssignCode::Assigned, core::MessageKey::hotkey_assigned},
        AssignCase{"CtrlDelete",
                   2,
                   {kVkDelete, kCtrl},
                   AssignCode::Assigned,
                   core::MessageKey::hotkey_assigned},
        AssignCase{"AAlone",
                   1,
                   {kVkA, 0},
                   AssignCode::NeedsModifier,
                   core::MessageKey::hotkey_needs_modifier},
        AssignCase{"KeyAfterF24Alone",
                   1,
                   {kVkF24 + 1, 0},
                   AssignCode::NeedsModifier,
                   core::MessageKey::hotkey_needs_modifier},
        AssignCase{"CtrlAltDelete",
                   2,
                   {kVkDelete, kCtrl | kAlt},
                   AssignCode::Reserved,
                   core::MessageKey::hotkey_reserved},
        AssignCase{"CtrlAltShiftDelete",
                   2,
                   {kVkDelete, kCtrl | kAlt | kShift},
                   AssignCode::Reserved,
                   core::MessageKey::hotkey_reserved},
        AssignCase{
            "WinL", 2, {kVkL, kWin}, AssignCode::Reserved, core::MessageKey::hotkey_reserved},
        AssignCase{"CtrlWinL",
                   2,
                   {kVkL, kWin | kCtrl},
                   AssignCode::Reserved,
                   core::MessageKey::hotkey_reserved},
        AssignCase{"CtrlKeyItself",
                   4,
                   {kVkControl, kCtrl},
                   AssignCode::InvalidKey,
                   core::MessageKey::hotkey_invalid_key},
        AssignCase{"RightWinKey",
                   4,
                   {kVkRWin, kCtrl},
                   AssignCode::InvalidKey,
                   core::MessageKey::hotkey_invalid_key},
        AssignCase{"ModifierBit0x10",
                   4,
                   {kVkF5, 0x10},
                   AssignCode::InvalidKey,
                   core::MessageKey::hotkey_invalid_key},
        AssignCase{
            "KeyZero", 4, {0, kCtrl}, AssignCode::InvalidKey, core::MessageKey::hotkey_invalid_key},
        AssignCase{"Key255",
                   4,
                   {255, kCtrl},
                   AssignCode::InvalidKey,
                   core::MessageKey::hotkey_invalid_key},
        // The order of the checks: an invalid key beats a reserved or modifier-less one,
        // and an unknown action beats everything.
        AssignCase{"InvalidBitOnReservedChord",
                   2,
                   {kVkDelete, kCtrl | kAlt | 0x10},
                   AssignCode::InvalidKey,
                   core::MessageKey::hotkey_invalid_key},
        AssignCase{"ReservedBeatsNeedsModifier",
                   2,
                   {kVkL, kWin},
                   AssignCode::Reserved,
                   core::MessageKey::hotkey_reserved},
        AssignCase{"ActionZero",
                   0,
                   {kVkF1, 0},
                   AssignCode::UnknownAction,
                   core::MessageKey::hotkey_unknown_action},
        AssignCase{"ActionThirtyEightWithInvalidKey",
                   38,
                   {0, 0x10},
                   AssignCode::UnknownAction,
                   core::MessageKey::hotkey_unknown_action},
        AssignCase{
            "FirstPadOnF13", 6, {kVkF1 + 12, 0}, AssignCode::Assigned, core::MessageKey::hotkey_assigned},
        AssignCase{
            "LastPadOnWinA", 37, {kVkA, kWin}, AssignCode::Assigned, core::MessageKey::hotkey_assigned},
        AssignCase{"PadOnAAlone",
                   20,
                   {kVkA, 0},
                   AssignCode::NeedsModifier,
                   core::MessageKey::hotkey_needs_modifier},
        AssignCase{"PadOnInvalidKey",
                   6,
                   {0, kCtrl},
                   AssignCode::InvalidKey,
                   core::MessageKey::hotkey_invalid_key}),
    [](const auto& info) { return std::string(info.param.name); });

// Action 2 already has Ctrl+A and asks for Ctrl+F5, which action 1 holds. The refusal must report
// 1 and leave action 2 on Ctrl+A, so a failed reassignment never costs an action its old chord.
TEST(HotkeyBindings, ConflictNamesTheHolderAndChangesNothing) {
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(1, {kVkF5, kCtrl}).code, AssignCode::Assigned);
    ASSERT_EQ(bindings.assign(2, {kVkA, kCtrl}).code, AssignCode::Assigned);
    // The copy is compared byte by byte further down, which covers the whole object and not just
    // the entries that count() reports.
    const HotkeyBindings before = bindings;

    const AssignResult result = bindings.assign(2, {kVkF5, kCtrl});
    EXPECT_EQ(result.code, AssignCode::Conflict);
    EXPECT_EQ(result.messageKey, core::MessageKey::hotkey_conflict);
    EXPECT_EQ(result.conflictingAction, 1);
    EXPECT_EQ(std::memcmp(&before, &bindings, sizeof(bindings)), 0);
}

// Entries keep the order in which their actions were first assigned, not the order of the action
// numbers: action 3 goes in first and stays at index 0 through both later assignments.
TEST(HotkeyBindings, ReassignReplacesInPlaceAndOwnChordSucceeds) {
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(3, {kVkF1, kCtrl}).code, AssignCode::Assigned);
    ASSERT_EQ(bindings.assign(1, {kVkF5, 0}).code, AssignCode::Assigned);
    // The chord is already in the table, but its holder is the same action, so this is a success
    // and not a conflict.
    EXPECT_EQ(bindings.assign(3, {kVkF1, kCtrl}).code, AssignCode::Assigned);
    EXPECT_EQ(bindings.assign(3, {kVkA, kAlt}).code, AssignCode::Assigned);

    // Two actions are bound after four successful calls, because assigning a bound action
    // overwrites its entry instead of adding one.
    ASSERT_EQ(bindings.count(), 2u);
    EXPECT_EQ(bindings.entry(0).action, 3);
    EXPECT_EQ(bindings.entry(0).chord, (HotkeyChord{kVkA, kAlt}));
    // The old chord is released by the reassignment. 0 can stand for "no action" because valid
    // actions start at 1.
    EXPECT_EQ(bindings.findByChord({kVkF1, kCtrl}), 0);
    EXPECT_EQ(bindings.findByChord({kVkA, kAlt}), 3);
}

TEST(HotkeyBindings, HoldsAllFiveActionsAndRemoveShiftsLaterEntries) {
    HotkeyBindings bindings{};
    for (std::uint8_t action = 1; action <= 5; ++action) {
        // Action n gets the bare function key F(n+1): action 1 is on F2 and action 5 on F6. The
        // chords all differ, so no conflict can stop the loop.
        ASSERT_EQ(bindings.assign(action, {static_cast<std::uint16_t>(kVkF1 + action), 0}).code,
                  AssignCode::Assigned);
    }
    ASSERT_EQ(bindings.count(), 5u);

    bindings.remove(2);
    bindings.remove(2);  // absent: no effect
    ASSERT_EQ(bindings.count(), 4u);
    // Removing action 2 from {1, 2, 3, 4, 5} closes the gap and keeps the order of the rest, so
    // entry(i) is valid for every i below count() and an index taken before a remove may name
    // another action afterwards.
    const std::uint8_t expected[] = {1, 3, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bindings.entry(i).action, expected[i]);
    }
    HotkeyChord chord;
    // lookup reports an unbound action through its return value, so the chord is only read after a
    // call that returned true.
    EXPECT_FALSE(bindings.lookup(2, chord));
    ASSERT_TRUE(bindings.lookup(4, chord));
    EXPECT_EQ(chord, (HotkeyChord{kVkF1 + 4, 0}));
    // The freed chord can go to another action; the appended entry comes last.
    EXPECT_EQ(bindings.assign(2, {kVkF1 + 2, kCtrl}).code, AssignCode::Assigned);
    // Action 2 used to sit at index 1. After its removal four entries remain, so assigning it
    // again puts it at index 4 and not back in its old place.
    EXPECT_EQ(bindings.entry(4).action, 2);
}

// Matching is exact in both directions: with Ctrl+F5 bound, an extra Shift, a missing Ctrl and the
// neighbouring key F6 each find nothing.
TEST(HotkeyBindings, FindByChordNeedsKeyAndModifiersEqual) {
    HotkeyBindings bindings{};
    ASSERT_EQ(bindings.assign(4, {kVkF5, kCtrl}).code, AssignCode::Assigned);
    EXPECT_EQ(bindings.findByChord({kVkF5, kCtrl}), 4);
    EXPECT_EQ(bindings.findByChord({kVkF5, kCtrl | kShift}), 0);
    EXPECT_EQ(bindings.findByChord({kVkF5, 0}), 0);
    EXPECT_EQ(bindings.findByChord({kVkF5 + 1, kCtrl}), 0);
}

}  // namespace
}  // namespace vellantro::hotkey
