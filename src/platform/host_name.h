// The computer's own network name, for certificates and links that name the host.
#pragma once

#include <string>

namespace vellantro::platform {

// The host name as UTF-8 (Windows: the DNS host name of the computer); empty when the
// system does not say. Any thread.
std::string hostName();

}  // namespace vellantro::platform
