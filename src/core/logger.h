// The per-run log file "vellantro-YYYYMMDD-HHMMSS-mmm-<pid>.log" in the per-user
// "logs" folder, private to the user. One record per line:
//   [2026-03-02T09:05:03.129Z] [INFO] message
// write() may be called from any thread: a mutex keeps records whole. It flushes after
// every record and raises std::runtime_error "unable to write log record" when the
// stream fails; callers off the main thread must contain that themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace vellantro::core {

enum class LogLevel : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

class Logger {
  public:
    // Creates and protects the folder, opens the file for appending, protects the file.
    // Raises std::system_error / std::filesystem::filesystem_error "create_directories"
    // / std::runtime_error "unable to open log file".
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void write(LogLevel level, std::string_view message);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::ofstream out_;
    std::mutex mutex_;
};

// "INFO", "WARNING", "ERROR", or "UNKNOWN" for any other value.
std::string_view logLevelName(LogLevel level);

// A message made safe for one line: tab, LF, CR become \t \n \r; other bytes below 0x20
// become '?'; everything else passes unchanged.
std::string escapeLogMessage(std::string_view message);

}  // namespace vellantro::core
