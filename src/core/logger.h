// The per-run log file "vellantro-YYYYMMDD-HHMMSS-mmm-<pid>.log" in the per-user
// "logs" folder, private to the user. One record per line:
//   [2026-03-02T09:05:03.129Z] [INFO] message
// The folder stays bounded: a file that reaches its cap goes on in a new one (the same
// name with "-2", "-3", ... before ".log"), only the newest files are kept, and a record
// repeated within a short window is counted instead of written again.
// write() may be called from any thread: a mutex keeps records whole. It flushes after
// every record and raises std::runtime_error "unable to write log record" when the
// stream fails; callers off the main thread must contain that themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace vellantro::core {

enum class LogLevel : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

struct LogLimits {
    std::uint64_t maxFileBytes = 5u << 20;  // then the run goes on in a new file
    std::size_t keptFiles = 8;              // log files left in the folder, this run's included
    // The same record again within this long is counted, and the count written with the
    // next record that differs (or when the window has passed).
    std::uint32_t repeatWindowMs = 10000;
};

class Logger {
  public:
    // Creates and protects the folder, opens the file for appending, protects the file.
    // Raises std::system_error / std::filesystem::filesystem_error "create_directories"
    // / std::runtime_error "unable to open log file".
    // Old log files beyond limits.keptFiles are deleted (ones that cannot be, for
    // example because another run holds them open, are left).
    explicit Logger(LogLimits limits = {});
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void write(LogLevel level, std::string_view message);
    // The file records go to now.
    std::filesystem::path path() const;

  private:
    void writeRecord(LogLevel level, std::string_view message);
    void writeRepeats();
    void openFile(const std::filesystem::path& path);
    void pruneOldFiles();

    const LogLimits limits_;
    std::filesystem::path folder_;
    std::string baseName_;  // this run's file name without ".log"
    unsigned fileNumber_ = 1;
    std::filesystem::path path_;
    std::ofstream out_;
    std::uint64_t fileBytes_ = 0;
    LogLevel lastLevel_ = LogLevel::Info;
    std::string lastMessage_;
    std::int64_t lastWrittenMs_ = 0;
    std::uint64_t repeats_ = 0;
    mutable std::mutex mutex_;
};

// "INFO", "WARNING", "ERROR", or "UNKNOWN" for any other value.
std::string_view logLevelName(LogLevel level);

// A message made safe for one line: tab, LF, CR become \t \n \r; other bytes below 0x20
// become '?'; everything else passes unchanged.
std::string escapeLogMessage(std::string_view message);

}  // namespace vellantro::core
