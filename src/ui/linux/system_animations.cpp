// The desktop's animation switch on Linux: GTK's gtk-enable-animations from the user's
// and then the system's settings.ini, read as files (no helper program is run).
#include "ui/system_animations.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vellantro::ui {
namespace {

// Looks through up to four GTK settings files for the first usable gtk-enable-animations value and
// answers true when none has one. systemAnimationsEnabled builds the list, user files before
// system ones and GTK 4 before GTK 3 in each place; animationsSetting scans one file line by line,
// using trim on both sides of the equals sign.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of gtk-enable-animations in `file`, when the file sets it.
std::optional<bool> animationsSetting(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    // A file that cannot be opened skips the loop and counts as not setting the value. Section
    // headers are not looked at. A line with an unknown value is passed over, so a later valid
    // line still counts.
    while (in && std::getline(in, line)) {
        const std::string_view text = trim(line);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos ||
            trim(text.substr(0, equals)) != "gtk-enable-animations") {
            continue;
        }
        const std::string_view value = trim(text.substr(equals + 1));
        if (value == "0" || value == "false" || value == "FALSE" || value == "False") {
            return false;
        }
        if (value == "1" || value == "true" || value == "TRUE" || value == "True") {
            return true;
        }
    }
    return std::nullopt;
}

}  // namespace

bool systemAnimationsEnabled() {
    std::filesystem::path configHome;
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME. With neither absolute, the user
    // entries stay empty and are skipped below.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        configHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        configHome = std::filesystem::path(home) / ".config";
    }
    std::filesystem::path candidates[] = {
        configHome.empty() ? std::filesystem::path() : configHome / "gtk-4.0" / "settings.ini",
        configHome.empty() ? std::filesystem::path() : configHome / "gtk-3.0" / "settings.ini",
        "/etc/gtk-4.0/settings.ini",
        "/etc/gtk-3.0/settings.ini",
    };
    for (const auto& file : candidates) {
        if (file.empty()) {
            continue;
        }
        if (const std::optional<bool> setting = animationsSetting(file)) {
            return *setting;
        }
    }
    return true;
}

}  // namespace vellantro::ui
