// Where a matched hotkey sends its action. Called on the main thread by the router.
#pragma once

#include <cstdint>

namespace vellantro::hotkey {

class ActionDispatcher {
  public:
    virtual ~ActionDispatcher() = default;

    // Carries out action 1..37 (1 toggle mute, 2 toggle effects, 3..5 play favourite
    // 1..3, 6..37 play pad 1..32). False when it was refused; the router does not
    // report that.
    virtual bool dispatch(std::uint8_t action) = 0;
};

}  // namespace vellantro::hotkey
