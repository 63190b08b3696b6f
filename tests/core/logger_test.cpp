/*
 * Runs real Logger objects against a temporary data folder and reads back the files they leave.
 * The fixture redirects the data home before a test creates its logger, so the output lands under
 * vellantro/logs in that folder. The tests cover the file name, the form and escaping of records,
 * writing from several threads, size and count limits, the folding of repeated records, and a
 * folder that cannot be made. Limits are passed in as LogLimits when a test needs small or
 * disabled ones.
 */
#include "core/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
    // The order matters: home is built from dir, and since members are destroyed in reverse, the
    // redirection ends before the folder goes away.
    testing::TempDir dir;
    testing::ScopedDataHome home{dir.path()};
};

TEST_F(LoggerTest, FileNameCarriesUtcTimeAndProcessId) {
    Logger log;
    const std::string name = log.path().filename().string();
    // The only capture group is the process id; the digits before it are the date, the time and a
    // three-digit fraction.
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
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the "e" would become part of it.
    log.write(LogLevel::Warning,
              "a\nb\tc\rd\x01"
              "e\x7f\xC3\xA7");
    log.write(LogLevel::Error, "");
    // A value outside the enum must still give a record, labelled UNKNOWN.
    log.write(static_cast<LogLevel>(7), "odd");
    // The logger is still open here, so the test also requires that records have reached the file
    // when write returns.
    const std::string text = testing::readFile(log.path());
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )";
    // The middle part is an ordinary literal, unlike its raw neighbours, so that \x7f and the
    // UTF-8 bytes enter the pattern as real bytes. Four backslashes there match one in the file.
    std::regex expected(stamp + R"(\[INFO\] host running\n)" + stamp +
                        "\\[WARNING\\] a\\\\nb\\\\tc\\\\rd\\?e\x7f\xC3\xA7\\n" + stamp +
                        R"(\[ERROR\] \n)" + stamp + R"(\[UNKNOWN\] odd\n)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LogEscape, Table) {
    EXPECT_EQ(escapeLogMessage("\t\n\r"), "\\t\\n\\r");
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    EXPECT_EQ(escapeLogMessage(std::string("\x00\x1f", 2)), "??");
    EXPECT_EQ(escapeLogMessage("\x7f\x80 ok"), "\x7f\x80 ok");
}

TEST_F(LoggerTest, ConcurrentRecordsNeverInterleave) {
    LogLimits everyRecord;
    everyRecord.repeatWindowMs = 0;  // each thread repeats its own line on purpose
    Logger log(everyRecord);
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
    // The 24 characters are the length of a stamp such as 2020-01-07T00:00:00.000Z. Each thread
    // writes one letter 50 times, so a line mixed from two threads matches none of the four
    // choices.
    std::regex one(R"(\[.{24}\] \[INFO\] (a{50}|b{50}|c{50}|d{50}))");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, one)) << line;
        ++count;
    }
    // Four threads with 200 records each give 800 lines; a lost or joined record changes the
    // count.
    EXPECT_EQ(count, 800);
}

// The log files in the folder, oldest name first.
std::vector<std::filesystem::path> logFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".log") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order. Names begin with the date and time, so sorting by
    // name also sorts by age.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(LoggerTest, FilesAreCappedAndOnlyTheNewestAreKept) {
    const auto folder = dir.path() / "vellantro" / "logs";
    std::filesystem::create_directories(folder);
    // Eight runs' files from long ago, and a file that is not a log.
    for (int i = 0; i < 8; ++i) {
        const auto old = folder / ("vellantro-2020010" + std::to_string(i) + "-000000-000-1.log");
        std::ofstream(old) << "old\n";
        // File i is made 10 - i days old, from ten days down to three, so the order by write time
        // agrees with the order by name.
        std::filesystem::last_write_time(
            old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * (10 - i)));
    }
    std::ofstream(folder / "notes.txt") << "keep me";
    LogLimits limits;
    limits.maxFileBytes = 2000;
    limits.keptFiles = 4;
    Logger log(limits);
    // The new log counts towards the limit of four, so three old files stay, numbers 5 to 7, and
    // number 4 is the newest one removed.
    EXPECT_EQ(logFiles(folder).size(), 4u);
    EXPECT_TRUE(std::filesystem::exists(folder / "vellantro-20200107-000000-000-1.log"));
    EXPECT_FALSE(std::filesystem::exists(folder / "vellantro-20200104-000000-000-1.log"));

    const auto first = log.path();
    for (int i = 0; i < 200; ++i) {
        // The number makes each record different, so none is folded as a repeat. A line is about
        // 85 bytes, so roughly 23 fit in 2000 bytes and 200 records need more files than may be
        // kept.
        log.write(LogLevel::Info, "record " + std::to_string(i) + std::string(40, '.'));
    }
    EXPECT_NE(log.path(), first);
    // The run goes on under its own name with a number added.
    EXPECT_TRUE(log.path().filename().string().starts_with(first.stem().string() + "-"))
        << log.path();
    const std::vector<std::filesystem::path> files = logFiles(folder);
    EXPECT_EQ(files.size(), 4u);
    for (const auto& file : files) {
        EXPECT_LE(std::filesystem::file_size(file), limits.maxFileBytes) << file;
    }
    EXPECT_NE(testing::readFile(log.path()).find("record 199"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
}

TEST_F(LoggerTest, RepeatedRecordIsCountedNotRepeated) {
    {
        // The inner block ends the logger's life before the file is read for the last time.
        Logger log;
        for (int i = 0; i < 5; ++i) {
            log.write(LogLevel::Warning, "pairing.store_unavailable");
        }
        // A different record ends the run of five: the first was written in full, and the other
        // four now appear as one counted line.
        log.write(LogLevel::Info, "host running");
        for (int i = 0; i < 3; ++i) {
            log.write(LogLevel::Info, "host stopping");
        }
        const std::string text = testing::readFile(log.path());
        EXPECT_THAT(text, ::testing::HasSubstr("[WARNING] pairing.store_unavailable\n"));
        EXPECT_THAT(text, ::testing::HasSubstr(
                              "[WARNING] pairing.store_unavailable (repeated 4 more times)\n"));
        // Two of the three "host stopping" records are still only counted, as nothing has followed
        // them yet.
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("(repeated 2")));
    }
    // The count still waiting at the end is written when the log closes.
    const std::string text = testing::readFile(logFiles(dir.path() / "vellantro" / "logs")[0]);
    EXPECT_THAT(text, ::testing::HasSubstr("[INFO] host stopping (repeated 2 more times)\n"));
}

TEST_F(LoggerTest, UncreatableFolderRaises) {
    // A file where the vendor folder should be makes create_directories fail.
    std::ofstream(dir.path() / "vellantro") << "in the way";
    EXPECT_THROW(Logger{}, std::exception);
}

}  // namespace
}  // namespace vellantro::core
