// Hotkey actions go through the transport's applyAction, the same road a phone button
// takes, so the phone sees the new state; pad actions go to whoever plays the pads.
// Called by the router on the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include "hotkey/action_dispatcher.h"

namespace vellantro::net {
class Transport;
}

namespace vellantro::hotkey {

class ControlDispatch final : public ActionDispatcher {
  public:
    // Plays pad 0..31; false when the pad is empty or the soundboard refuses.
    using PadPlayer = std::function<bool(std::size_t pad)>;

    // `transport` is not owned and must outlive the dispatcher. Without `playPad`, pad
    // actions are refused.
    explicit ControlDispatch(net::Transport& transport, PadPlayer playPad = {})
        : transport_(transport), playPad_(std::move(playPad)) {}

    // Pad actions: the pad player's answer. Others: the transport's answer, false for
    // an unknown action or when its sink refuses.
    bool dispatch(std::uint8_t action) override;

  private:
    net::Transport& transport_;
    PadPlayer playPad_;
};

}  // namespace vellantro::hotkey
