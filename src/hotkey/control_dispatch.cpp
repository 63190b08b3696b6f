// Hands hotkey actions to the transport; main thread, takes the transport mutex there.
#include "hotkey/control_dispatch.h"

#include "net/transport.h"

namespace vellantro::hotkey {

bool ControlDispatch::dispatch(std::uint8_t action) {
    return transport_.applyAction(action);
}

}  // namespace vellantro::hotkey
