// Global keyboard input for the hotkeys, also while another program has the focus.
// Windows: raw input (RIDEV_INPUTSINK) on the studio window; each WM_INPUT message is
// handed to handle() by the window's raw-input hook. Linux: XInput2 raw key events on
// the root window of the listener's own X connection, drained by poll() once per frame.
// Key codes reach the router as Windows virtual-key codes on both. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace vellantro::core {
class Logger;
}

namespace vellantro::hotkey {

class HotkeyRouter;
class ModifierState;

class RawInputListener {
  public:
    // `log` must outlive the listener; it hears why hotkeys stay inactive.
    explicit RawInputListener(core::Logger& log);
    ~RawInputListener();  // unregisters first
    RawInputListener(const RawInputListener&) = delete;
    RawInputListener& operator=(const RawInputListener&) = delete;

    // Starts listening for `window` (the studio window's native handle; on Linux it
    // only marks the registration, keys come from the root window). False when already
    // registered, when the window is null, or when the platform refuses (then hotkeys
    // stay inactive and the host goes on; the reason goes to the log).
    bool registerWindow(void* window);

    // Stops listening; nothing when not registered.
    void unregister();

    bool registered() const;

    // One window message with its lParam. True when it was consumed: on Windows every
    // WM_INPUT while registered, whatever it held. On Linux keys never come as window
    // messages, so it is always false.
    bool handle(std::uint32_t message, std::intptr_t rawInputHandle, HotkeyRouter& router);

    // Hands every key event that arrived since the last call to the router. Linux reads
    // its X connection here; on Windows keys arrive through handle() and this does nothing.
    void poll(HotkeyRouter& router);

    // The system's view of the held modifiers, for HotkeyRouter::setModifierState
    // (Windows: the asynchronous key state; Linux: the X server's key map). It lives
    // as long as the listener and cannot tell while the listener is not registered.
    ModifierState& modifierState();

    // Linux: the X connection's descriptor while registered, which becomes readable when
    // keys wait for poll(); -1 otherwise and on Windows.
    int waitDescriptor() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::hotkey
