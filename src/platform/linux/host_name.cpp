// The host name on Linux. Any thread.
#include "platform/host_name.h"

#include <unistd.h>

namespace vellantro::platform {

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace vellantro::platform
