// ControlDispatch against a real (unstarted) Transport: hotkeys change the shared
// control state through applyAction and its sink, exactly like a phone button.
#include "hotkey/control_dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "hotkey/hotkey_router.h"
#include "net/audio_ring.h"
#include "net/control_action_sink.h"
#include "net/pairing_policy.h"
#include "net/transport.h"
#include "support/fixed_pairing_policy.h"

namespace vellantro::hotkey {
namespace {

// Accepts the toggles and refuses favourites, like a sink whose favourites hold no sound.
class TogglesOnlySink final : public net::ControlActionSink {
  public:
    // The action is recorded before the verdict, so applied also lists the actions this sink
    // refuses. That is how the test below can tell a refusal by the sink from an action that never
    // got this far.
    bool apply(std::uint8_t action, const net::ControlState& state) override {
        applied.push_back(action);
        lastMuted = state.muted;
        return action == 1 || action == 2;
    }
    bool setFavourite(std::uint32_t, std::int32_t) override { return false; }
    std::vector<std::uint8_t> applied;
    bool lastMuted = false;
};

TEST(ControlDispatch, HotkeyGoesThroughTheTransportAndItsSink) {
    net::AudioRing ring(4800);
    // The transport is never started here, so no phone ever reaches the policy.
    vellantro::testing::FixedPairingPolicy policy{false};
    TogglesOnlySink sink;
    net::Transport transport(ring, policy, &sink);
    ControlDispatch dispatch(transport);

    HotkeyBindings bindings{};
    // Action 1 on Ctrl+F5. The chord is assigned before rebuildKeys, because the router only
    // tracks keys that were bound at its last rebuild.
    ASSERT_EQ(bindings.assign(1, {0x74, kModifierCtrl}).code, AssignCode::Assigned);
    HotkeyRouter router(bindings, dispatch);
    router.rebuildKeys();
    // The generic Ctrl code counts as a held Ctrl, so the F5 press that follows matches the chord
    // exactly.
    router.onKey(KeyEvent{kVkControl, 0x1D, false, false});
    router.onKey(KeyEvent{0x74, 0x3F, false, false});

    EXPECT_EQ(sink.applied, (std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(sink.lastMuted);
    EXPECT_TRUE(transport.controlState().muted);

    EXPECT_TRUE(dispatch.dispatch(2));
    EXPECT_FALSE(transport.controlState().effectsOn);
    const net::ControlState before = transport.controlState();
    // Action 3 reaches the sink and is refused there, while 0, 6 and kLastPadAction + 1 are turned
    // away earlier. The sink therefore ends with {1, 2, 3}, and the control state equals the copy
    // taken before the four failing calls.
    EXPECT_FALSE(dispatch.dispatch(3)) << "a refused favourite reports false";
    EXPECT_FALSE(dispatch.dispatch(0));
    EXPECT_FALSE(dispatch.dispatch(6)) << "no pad player";
    EXPECT_FALSE(dispatch.dispatch(kLastPadAction + 1));
    EXPECT_EQ(transport.controlState(), before);
    EXPECT_EQ(sink.applied, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(ControlDispatch, PadActionsGoToThePadPlayerAndNotTheTransport) {
    net::AudioRing ring(4800);
    vellantro::testing::FixedPairingPolicy policy{false};
    TogglesOnlySink sink;
    net::Transport transport(ring, policy, &sink);
    std::vector<std::size_t> played;
    // The player's return value becomes the result of dispatch, so refusing pad 5 must surface as
    // false.
    ControlDispatch dispatch(transport, [&played](std::size_t pad) {
        played.push_back(pad);
        return pad != 5;
    });
    EXPECT_TRUE(dispatch.dispatch(padAction(0)));
    // Pad actions start at 6 and end at 37, so the last one arrives as pad index 37 - 6 = 31.
    EXPECT_TRUE(dispatch.dispatch(kLastPadAction));
    EXPECT_FALSE(dispatch.dispatch(padAction(5))) << "the player's refusal";
    EXPECT_EQ(played, (std::vector<std::size_t>{0, 31, 5}));
    EXPECT_TRUE(sink.applied.empty());
}

}  // namespace
}  // namespace vellantro::hotkey
