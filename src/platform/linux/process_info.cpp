// Process facts on Linux. Any thread.
#include <unistd.h>

#include "platform/process_info.h"

namespace vellantro::platform {

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace vellantro::platform
