#include <cstdlib>

#include "platform/utf8.h"
#include "support/temp_dir.h"

namespace vellantro::testing {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

std::optional<std::string> getEnvironment(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') {
        return std::nullopt;
    }
    return std::string(v);
}

ScopedDataHome::ScopedDataHome(const std::filesystem::path& folder)
    : env_("VELLANTRO_TEST_LOCALAPPDATA", platform::pathToUtf8(folder)) {}

}  // namespace vellantro::testing
