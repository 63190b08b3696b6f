// Sizes and durations in messages, at the edges where the unit or the form changes.
#include "core/readable_figures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellantro::core {
namespace {

// Each table pairs a figure with its exact text, with rows placed beside changes of unit or
// precision. Bytes pick their unit before rounding, so 1048575 stays in KB and reads 1024 KB.
TEST(ReadableFigures, BytesTakeTheLargestUnitBelowTheirSize) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {10188, "9.9 KB"},
        {10230, "10 KB"},
        {667136, "652 KB"},
        {1048575, "1024 KB"},
        {10191220, "9.7 MB"},
        {268435456, "256 MB"},
        {5368709120, "5.0 GB"},
        {1099511627776ull, "1024 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
    }
}

TEST(ReadableFigures, DurationsReadAsSecondsThenMinutes) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0.0 s"},      {0.5, "0.5 s"},  {2.977771, "3.0 s"}, {9.94, "9.9 s"},
        {9.96, "10 s"},      {59.4, "59 s"},  {59.6, "1:00"},      {177.2, "2:57"},
        {3723.0, "1:02:03"}, {-1.0, "0.0 s"}, {NAN, "0.0 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
    }
}

}  // namespace
}  // namespace vellantro::core
