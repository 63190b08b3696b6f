// Container id conversions: the platform hands the id either as a GUID value or as
// text; both become the same 16 bytes. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/endpoint_info.h"

namespace vellantro::device {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", optionally in braces, hex in either case.
// Anything else gives all zero.
ContainerId containerIdFromText(std::string_view text);

// A GUID's parts: Data1 and the two 16-bit parts most significant byte first, then
// the eight Data4 bytes as they are.
ContainerId containerIdFromGuid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                                const std::uint8_t (&data4)[8]);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, for logs and the studio.
std::string containerIdToText(const ContainerId& id);

}  // namespace vellantro::device
