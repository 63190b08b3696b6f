// Figures for messages. Any thread.
#include "core/readable_figures.h"

#include <cmath>
#include <cstdio>

namespace vellantro::core {
namespace {

constexpr double kUnitStep = 1024.0;
constexpr double kWholeFrom = 10.0;  // from here on, decimals add nothing a reader needs
constexpr double kSecondsPerMinute = 60.0;
constexpr long long kSecondsPerHour = 3600;

}  // namespace

std::string formatBytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at the last unit, so 5 TB comes out as "5120 GB" instead of running past the table.
    while (value >= kUnitStep && unit + 1 < std::size(kUnits)) {
        value /= kUnitStep;
        ++unit;
    }
    char text[32];
    // Whole bytes always; rounding 9.96 up to "10.0" reads worse than "10".
    if (unit == 0 || std::round(value * 10.0) / 10.0 >= kWholeFrom) {
        // 10199 bytes are about 9.96 KB, which rounds to 10.0 at one decimal and therefore prints
        // as "10 KB".
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

std::string formatDuration(double seconds) {
    // NaN compares false with everything, so the sign test alone would let it through to the
    // formatting and llround below.
    if (!std::isfinite(seconds) || seconds < 0.0) {
        seconds = 0.0;
    }
    char text[32];
    if (std::round(seconds * 10.0) / 10.0 < kWholeFrom) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (std::round(seconds) < kSecondsPerMinute) {
        // The choice is made on the rounded value: 59.4 gives "59 s", while 59.6 rounds to 60 and
        // goes on to "1:00" rather than "60 s".
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else {
        // Rounding once, before the split, carries into every field: 3599.7 becomes 3600 and
        // prints as "1:00:00", never with 60 in a field.
        const long long whole = std::llround(seconds);
        const long long hours = whole / kSecondsPerHour;
        const long long minutes = (whole % kSecondsPerHour) / 60;
        const long long rest = whole % 60;
        if (hours > 0) {
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
        } else {
            std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
        }
    }
    return text;
}

}  // namespace vellantro::core
