// The host name on Windows: the computer's DNS host name, converted from UTF-16. Any
// thread.
#include <windows.h>

#include <stdexcept>

#include "platform/host_name.h"
#include "platform/utf8.h"

namespace vellantro::platform {

std::string hostName() {
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
        return {};
    }
    try {
        return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), length));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace vellantro::platform
