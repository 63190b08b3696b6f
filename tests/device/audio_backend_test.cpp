// The backend description names the library the build plays through.
#include "device/audio_backend.h"

#include <gtest/gtest.h>

namespace vellantro::device {
namespace {

TEST(AudioBackendTest, NamesBackendAndVersion) {
    const std::string text = audioBackendDescription();
#ifdef _WIN32
    EXPECT_EQ(text, "WASAPI");
#else
    ASSERT_EQ(text.rfind("libpulse ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("libpulse ").size());
#endif
}

}  // namespace
}  // namespace vellantro::device
