// Sizes and durations as people read them in messages: "652 KB", "9.7 MB", "0.5 s",
// "2:57". Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vellantro::core {

// Bytes in B, KB, MB or GB (steps of 1024): one decimal below 10 of the unit, else
// whole units ("512 B", "9.7 KB", "652 KB", "256 MB").
std::string formatBytes(std::uint64_t bytes);

// A duration: tenths of a second below 10 s ("0.5 s"), whole seconds below a minute
// ("42 s"), then minutes and seconds ("2:57") and hours ("1:02:03"). Negative and
// non-finite values count as 0.
std::string formatDuration(double seconds);

}  // namespace vellantro::core
