// Hands hotkey actions to the transport; main thread, takes the transport mutex there.
#include "hotkey/control_dispatch.h"

#include "hotkey/hotkey_bindings.h"
#include "net/transport.h"

namespace vellantro::hotkey {

bool ControlDispatch::dispatch(std::uint8_t action) {
    if (isPadAction(action))
        return playPad_ && playPad_(padOfAction(action));
    return transport_.applyAction(action);
}

}  // namespace vellantro::hotkey
