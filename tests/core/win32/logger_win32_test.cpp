// The log on Windows: other programs can open and read the file while the host writes
// it, and records end in a bare line feed (the file is written untranslated).
#include <windows.h>
//
#include <gtest/gtest.h>

#include <string>

#include "core/logger.h"
#include "support/temp_dir.h"

namespace vellantro::core {
namespace {

TEST(Win32Logger, FileIsReadableByOthersWhileOpenAndUntranslated) {
    testing::TempDir dir;
    testing::ScopedDataHome home{dir.path()};
    Logger log;
    log.write(LogLevel::Info, "first");

    // A reader that lets the writer go on, as a log viewer or tail does.
    HANDLE reader = CreateFileW(log.path().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    log.write(LogLevel::Error, "second");

    char buffer[512];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    CloseHandle(reader);
    const std::string text(buffer, got);
    EXPECT_NE(text.find("] [INFO] first\n["), std::string::npos) << text;
    EXPECT_NE(text.find("] [ERROR] second\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

}  // namespace
}  // namespace vellantro::core
