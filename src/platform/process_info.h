// Facts about the running process that log names and lock files need.
#pragma once

#include <cstdint>

namespace vellantro::platform {

std::uint32_t currentProcessId();

}  // namespace vellantro::platform
