// An ActionDispatcher that remembers every action it was handed, in order.
#pragma once

#include <cstdint>
#include <vector>

#include "hotkey/action_dispatcher.h"

namespace vellantro::hotkey::testing {

class RecordingDispatcher final : public ActionDispatcher {
  public:
    bool dispatch(std::uint8_t action) override {
        actions.push_back(action);
        return true;
    }
    std::vector<std::uint8_t> actions;
};

}  // namespace vellantro::hotkey::testing
