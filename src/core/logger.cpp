// Per-run log file: naming, record layout, escaping, flushing, the file cap, pruning
// and counting repeats.
#include "core/logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/owner_only.h"
#include "platform/process_info.h"
#include "platform/user_data_folder.h"

namespace vellantro::core {

namespace {

struct UtcTime {
    int year, month, day, hour, minute, second, millisecond;
};

// Splits one clock reading into date and time of day, so the fields cannot straddle a tick: the
// count of milliseconds is floored to whole days for the date, and the remainder gives the hours
// down to milliseconds.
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

// Measures the repeat window. A steady clock keeps a change of the system time from stretching or
// cutting it; only differences between two readings mean anything.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
                // The cast matters where char is signed: bytes from 0x80 up would be negative,
                // compare below 0x20 and turn UTF-8 text into question marks.
                out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        }
    }
    return out;
}

Logger::Logger(LogLimits limits) : limits_(limits) {
    folder_ = platform::userDataFolder() / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("create_directories", folder_, ec);
    }
    platform::restrictToOwner(folder_);
    baseName_ = logFileName(utcNow(), platform::currentProcessId());
    // The stem is kept without its extension so that writeRecord can put a file number before
    // ".log".
    baseName_.resize(baseName_.size() - 4);  // ".log"
    openFile(folder_ / (baseName_ + ".log"));
    // Must follow openFile, which sets path_; pruning spares the file that path_ names.
    pruneOldFiles();
}

// Writes out a repeat count still pending, which would otherwise be lost at shutdown. The catch is
// needed because an exception leaving a destructor ends the program.
Logger::~Logger() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        writeRepeats();
    } catch (const std::exception&) {
        // Nothing is left to report a failing last record to.
    }
}

// Returns a copy made under the lock, since a write on another thread may switch path_ to a new
// file.
std::filesystem::path Logger::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

void Logger::openFile(const std::filesystem::path& path) {
    // The constructor's call finds nothing open, and close() then sets failbit; clear() resets the
    // state before the next open.
    out_.close();
    out_.clear();
    path_ = path;
    // Binary mode keeps '\n' a single byte on every platform, so fileBytes_ matches what reaches
    // the disk.
    out_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
    if (!out_.is_open()) {
        throw std::runtime_error("unable to open log file");
    }
    platform::restrictToOwner(path_);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    // Appending may continue an existing file, so counting starts at its size. If that cannot be
    // read, the cap covers only the bytes added from here on.
    fileBytes_ = ec ? 0 : size;
}

void Logger::pruneOldFiles() {
    struct Found {
        std::filesystem::file_time_type written;
        std::filesystem::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    // An error while walking the folder ends the loop, and pruning goes on with the files found so
    // far.
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("vellantro-") || !name.ends_with(".log") || it->path() == path_) {
            continue;
        }
        std::error_code timeError;
        const auto written = std::filesystem::last_write_time(it->path(), timeError);
        if (!timeError) {
            found.push_back({written, it->path()});
        }
    }
    // The current file takes one of the kept places. The test for 0 stops the unsigned subtraction
    // from wrapping to a huge number, which would disable pruning.
    const std::size_t keepOthers = limits_.keptFiles > 0 ? limits_.keptFiles - 1 : 0;
    if (found.size() <= keepOthers) {
        return;
    }
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.written < b.written; });
    // Deletes from the oldest end. With keptFiles 8 and 10 other files, keepOthers is 7, so
    // indices 0, 1 and 2 go.
    for (std::size_t i = 0; i + keepOthers < found.size(); ++i) {
        std::filesystem::remove(found[i].path, ec);  // best effort
    }
}

void Logger::write(LogLevel level, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = steadyMs();
    // The window runs from the last written record, and counted repeats do not extend it. With
    // 10000 ms, a record written at 0 and repeated at 3000 and 9000 is counted twice; at 10000 the
    // summary and then the record are written. The test for 0 keeps an empty Info message from
    // matching the initial state.
    if (level == lastLevel_ && message == lastMessage_ && lastWrittenMs_ != 0 &&
        now - lastWrittenMs_ < static_cast<std::int64_t>(limits_.repeatWindowMs)) {
        ++repeats_;
        return;
    }
    // Has to run before lastLevel_ and lastMessage_ change, as the summary is built from them.
    writeRepeats();
    writeRecord(level, message);
    lastLevel_ = level;
    lastMessage_.assign(message);
    lastWrittenMs_ = now;
}

void Logger::writeRepeats() {
    if (repeats_ == 0) {
        return;
    }
    const std::string summary =
        lastMessage_ + " (repeated " + std::to_string(repeats_) + " more times)";
    // Reset before writing, so a throwing writeRecord does not leave the same count to be reported
    // again.
    repeats_ = 0;
    writeRecord(lastLevel_, summary);
}

// Expects mutex_ to be held by the caller, as write and the destructor do.
void Logger::writeRecord(LogLevel level, std::string_view message) {
    const UtcTime t = utcNow();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02dT%02d:%02d:%02d.%03dZ] [", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    std::string record = stamp;
    record += logLevelName(level);
    record += "] ";
    record += escapeLogMessage(message);
    record += '\n';
    // The size includes the escapes and the newline. A record larger than the cap still goes whole
    // into an empty file, hence the test for fileBytes_ above 0.
    if (fileBytes_ > 0 && fileBytes_ + record.size() > limits_.maxFileBytes) {
        openFile(folder_ / (baseName_ + "-" + std::to_string(++fileNumber_) + ".log"));
        pruneOldFiles();
    }
    out_.write(record.data(), static_cast<std::streamsize>(record.size()));
    // Flushing comes before the check because a failure to write buffered data may show only then.
    out_.flush();
    if (!out_.good()) {
        throw std::runtime_error("unable to write log record");
    }
    fileBytes_ += record.size();
}

}  // namespace vellantro::core
