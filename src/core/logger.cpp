// Per-run log file: naming, record layout, escaping, flushing.
#include "core/logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/owner_only.h"
#include "platform/process_info.h"
#include "platform/user_data_folder.h"

namespace vellantro::core {

namespace {

struct UtcTime {
    int year, month, day, hour, minute, second, millisecond;
};

UtcTime utcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(ms)));
    const year_month_day ymd(days);
    const auto inDay = milliseconds(ms) - days.time_since_epoch();
    const hh_mm_ss<milliseconds> hms(inDay);
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(hms.hours().count()),
            static_cast<int>(hms.minutes().count()),
            static_cast<int>(hms.seconds().count()),
            static_cast<int>(hms.subseconds().count())};
}

std::string logFileName(const UtcTime& t, std::uint32_t pid) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "vellantro-%04d%02d%02d-%02d%02d%02d-%03d-%u.log", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond, pid);
    return buf;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
    }
    return "UNKNOWN";
}

std::string escapeLogMessage(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        }
    }
    return out;
}

Logger::Logger() {
    const std::filesystem::path folder = platform::userDataFolder() / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("create_directories", folder, ec);
    }
    platform::restrictToOwner(folder);
    path_ = folder / logFileName(utcNow(), platform::currentProcessId());
    out_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (!out_.is_open()) {
        throw std::runtime_error("unable to open log file");
    }
    platform::restrictToOwner(path_);
}

void Logger::write(LogLevel level, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    const UtcTime t = utcNow();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02dT%02d:%02d:%02d.%03dZ] [", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    std::string record = stamp;
    record += logLevelName(level);
    record += "] ";
    record += escapeLogMessage(message);
    record += '\n';
    out_.write(record.data(), static_cast<std::streamsize>(record.size()));
    out_.flush();
    if (!out_.good()) {
        throw std::runtime_error("unable to write log record");
    }
}

}  // namespace vellantro::core
