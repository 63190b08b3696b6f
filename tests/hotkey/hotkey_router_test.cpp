// Key tracking and exact-modifier matching of HotkeyRouter, fed key events directly.
#include "hotkey/hotkey_router.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "hotkey/recording_dispatcher.h"

namespace vellantro::hotkey {
namespace {

using testing::RecordingDispatcher;

constexpr std::uint16_t kVkF5 = 0x74;
constexpr std::uint16_t kVkA = 0x41;
constexpr std::uint16_t kScanLShift = 0x2A;
constexpr std::uint16_t kScanRShift = 0x36;

// A press or release: the key, the scan code, up, extended.
KeyEvent down(std::uint16_t vkey, std::uint16_t makeCode = 0x10, bool extended = false) {
    return KeyEvent{vkey, makeCode, false, extended};
}
KeyEvent up(std::uint16_t vkey, std::uint16_t makeCode = 0x10, bool extended = false) {
    return KeyEvent{vkey, makeCode, true, extended};
}

struct RouterCase {
    const char* name;
    std::vector<HotkeyBinding> bindings;
    std::vector<KeyEvent> events;
    std::vector<std::uint8_t> dispatched;
};

class RouterMatching : public ::testing::TestWithParam<RouterCase> {};

TEST_P(RouterMatching, DispatchesExactly) {
    const RouterCase& c = GetParam();
    HotkeyBindings bindings{};
    for (const HotkeyBinding& b : c.bindings) {
        ASSERT_EQ(bindings.assign(b.action, b.chord).code, AssignCode::Assigned);
    }
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();
    for (const KeyEvent& e : c.events) {
        router.onKey(e);
    }
    EXPECT_EQ(dispatcher.actions, c.dispatched);
}

const HotkeyBinding kCtrlF5{1, 0, {kVkF5, kModifierCtrl}};
const HotkeyBinding kF1Alone{2, 0, {kVkF1, 0}};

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
    EXPECT_EQ(router.trackedKeyCount(), 8u);

    ASSERT_EQ(bindings.assign(3, {kVkA, kModifierCtrl}).code, AssignCode::Assigned);
    router.onKey(down(kVkLControl));
    router.onKey(down(kVkA));
    EXPECT_TRUE(dispatcher.actions.empty()) << "A is not tracked until the table is rebuilt";

    router.rebuildKeys();
    router.onKey(down(kVkLControl));
    router.onKey(up(kVkA));
    router.onKey(down(kVkA));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{3}));

    bindings.remove(3);
    router.rebuildKeys();
    router.onKey(down(kVkLControl));
    router.onKey(down(kVkA));
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(router.trackedKeyCount(), 8u);
}

TEST(HotkeyRouter, FiveBindingsFitBesideTheEightModifiers) {
    HotkeyBindings bindings{};
    for (std::uint8_t action = 1; action <= 5; ++action) {
        ASSERT_EQ(bindings.assign(action, {static_cast<std::uint16_t>(kVkA + action), 0x1}).code,
                  AssignCode::Assigned);
    }
    RecordingDispatcher dispatcher;
    HotkeyRouter router(bindings, dispatcher);
    router.rebuildKeys();
    EXPECT_EQ(router.trackedKeyCount(), 13u);
    router.onKey(down(kVkRControl));
    for (std::uint8_t action = 1; action <= 5; ++action) {
        router.onKey(down(static_cast<std::uint16_t>(kVkA + action)));
    }
    EXPECT_EQ(dispatcher.actions, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace vellantro::hotkey
