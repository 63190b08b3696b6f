// Process facts on Windows. Any thread.
#include <windows.h>

#include "platform/process_info.h"

namespace vellantro::platform {

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

}  // namespace vellantro::platform
