// Hotkey actions go through the transport's applyAction, the same road a phone button
// takes, so the phone sees the new state. Called by the router on the main thread.
#pragma once

#include "hotkey/action_dispatcher.h"

namespace vellantro::net {
class Transport;
}

namespace vellantro::hotkey {

class ControlDispatch final : public ActionDispatcher {
  public:
    // `transport` is not owned and must outlive the dispatcher.
    explicit ControlDispatch(net::Transport& transport) : transport_(transport) {}

    // The transport's answer: false for an unknown action or when its sink refuses.
    bool dispatch(std::uint8_t action) override;

  private:
    net::Transport& transport_;
};

}  // namespace vellantro::hotkey
