#include "core/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process_info.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace vellantro::core {
namespace {

class LoggerTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::ScopedDataHome home{dir.path()};
};

TEST_F(LoggerTest, FileNameCarriesUtcTimeAndProcessId) {
    Logger log;
    const std::string name = log.path().filename().string();
    std::regex pattern(R"(vellantro-\d{8}-\d{6}-\d{3}-(\d+)\.log)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, pattern)) << name;
    EXPECT_EQ(m[1].str(), std::to_string(platform::currentProcessId()));
    EXPECT_EQ(log.path().parent_path().filename(), "logs");
    EXPECT_TRUE(std::filesystem::exists(log.path()));
}

TEST_F(LoggerTest, RecordsAreOneEscapedLineEach) {
    Logger log;
    log.write(LogLevel::Info, "host running");
    log.write(LogLevel::Warning,
              "a\nb\tc\rd\x01"
              "e\x7f\xC3\xA7");
    log.write(LogLevel::Error, "");
    log.write(static_cast<LogLevel>(7), "odd");
    const std::string text = testing::readFile(log.path());
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )";
    std::regex expected(stamp + R"(\[INFO\] host running\n)" + stamp +
                        "\\[WARNING\\] a\\\\nb\\\\tc\\\\rd\\?e\x7f\xC3\xA7\\n" + stamp +
                        R"(\[ERROR\] \n)" + stamp + R"(\[UNKNOWN\] odd\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LogEscape, Table) {
    EXPECT_EQ(escapeLogMessage("\t\n\r"), "\\t\\n\\r");
    EXPECT_EQ(escapeLogMessage(std::string("\x00\x1f", 2)), "??");
    EXPECT_EQ(escapeLogMessage("\x7f\x80 ok"), "\x7f\x80 ok");
}

TEST_F(LoggerTest, ConcurrentRecordsNeverInterleave) {
    Logger log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) {
                log.write(LogLevel::Info, std::string(50, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::istringstream lines(testing::readFile(log.path()));
    std::string line;
    int count = 0;
    std::regex one(R"(\[.{24}\] \[INFO\] (a{50}|b{50}|c{50}|d{50}))");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, one)) << line;
        ++count;
    }
    EXPECT_EQ(count, 800);
}

TEST_F(LoggerTest, UncreatableFolderRaises) {
    // A file where the vendor folder should be makes create_directories fail.
    std::ofstream(dir.path() / "vellantro") << "in the way";
    EXPECT_THROW(Logger{}, std::exception);
}

}  // namespace
}  // namespace vellantro::core
