/*
 * Sets, clears and reads variables of the process's own environment, where no value means unset
 * rather than empty, and gives ScopedDataHome's member XDG_DATA_HOME and the folder to use.
 */
#include <cstdlib>

#include "support/temp_dir.h"

namespace vellantro::testing {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::optional<std::string> getEnvironment(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string(v);
}

ScopedDataHome::ScopedDataHome(const std::filesystem::path& folder)
    : env_("XDG_DATA_HOME", folder.string()) {}

}  // namespace vellantro::testing
