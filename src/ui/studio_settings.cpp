// Field reader and writer of the studio settings file, its lines, and the copies kept of
// files that were not read completely. Main thread in practice.
#include "ui/studio_settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

#include "platform/bounded_file.h"
#include "platform/user_data_folder.h"

namespace vellantro::ui {
namespace {

// Turns settings text into typed fields and back, loads the file within a size limit, and keeps
// dated copies of a file that went wrong. On loading, the text is first cut into lines and a
// reader then takes one line's fields in order, moving a single cursor that never goes back after
// a read. The first failure latches, so later reads return false without touching their output.
// The writer mirrors this and must put fields down in the order they will be read, since they
// carry no names.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool SettingsReader::fail() {
    failed_ = true;
    return false;
}

// Returns an empty view only when nothing but white space is left, which callers use as the sign
// of a missing field. The view points into the reader's text and copies nothing.
std::string_view SettingsReader::nextToken() {
    while (at_ < text_.size() && isSpace(text_[at_])) {
        ++at_;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !isSpace(text_[at_])) {
        ++at_;
    }
    return text_.substr(start, at_ - start);
}

// A failed reader reports false even with its cursor at the end, so a true result also proves that
// every earlier read succeeded.
bool SettingsReader::atEnd() {
    const std::size_t at = at_;
    const bool end = !failed_ && nextToken().empty();
    at_ = at;  // only a look ahead
    return end;
}

bool SettingsReader::readNumber(double& out) {
    if (failed_) {
        return false;
    }
    const std::string_view token = nextToken();
    if (token.empty()) {
        return fail();
    }
    // from_chars takes no leading '+', which a stream does; accept it the same way.
    std::string_view digits = token;
    // The size test leaves a lone "+" in place, so it still fails as a number below.
    if (digits.size() > 1 && digits[0] == '+') {
        digits.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole token has to be consumed: "1.5x" parses as 1.5 but stops at the x and is refused.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return fail();
    }
    out = value;
    return true;
}

bool SettingsReader::readFloat(float& out) {
    double value = 0.0;
    if (!readNumber(value)) {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}

// Unlike readNumber this takes no leading '+'. `out` is assigned only after every test has passed,
// so a caller's default survives a failed read.
bool SettingsReader::readInteger(std::int64_t& out, std::int64_t min, std::int64_t max) {
    if (failed_) {
        return false;
    }
    const std::string_view token = nextToken();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.empty() || error != std::errc{} || end != token.data() + token.size() ||
        value < min || value > max) {
        return fail();
    }
    out = value;
    return true;
}

bool SettingsReader::readBool(bool& out) {
    std::int64_t value = 0;
    if (!readInteger(value, 0, 1)) {
        return false;
    }
    out = value == 1;
    return true;
}

// Skips white space itself instead of using nextToken, because a quoted field may hold spaces and
// line breaks. After the closing quote the cursor stands on the very next character.
bool SettingsReader::readQuoted(std::string& out, std::size_t maxBytes) {
    if (failed_) {
        return false;
    }
    while (at_ < text_.size() && isSpace(text_[at_])) {
        ++at_;
    }
    if (at_ >= text_.size()) {
        return fail();
    }
    std::string value;
    if (text_[at_] != '"') {
        value = std::string(nextToken());
    } else {
        ++at_;
        bool closed = false;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') {
                closed = true;
                break;
            }
            // A backslash makes the next character literal, whatever it is: \" gives a quote and
            // \n gives the letter n. A backslash as the last byte leaves the field unclosed, so it
            // fails.
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    break;
                }
                c = text_[at_++];
            }
            // Tested after the closing quote, so a field of exactly maxBytes passes; escapes count
            // as one byte because only the unescaped value is measured.
            if (value.size() == maxBytes) {
                return fail();
            }
            value.push_back(c);
        }
        if (!closed) {
            return fail();
        }
    }
    // Only the unquoted form can still be too long here.
    if (value.size() > maxBytes) {
        return fail();
    }
    out = std::move(value);
    return true;
}

// Six significant digits mean that larger values come back rounded: 1234567 is written as
// 1.23457e+06 and read as 1234570. The classic locale keeps the decimal point a '.', which
// from_chars needs.
std::string formatSettingsNumber(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Every field calls this first, so the space goes between fields and never at the start or end of
// a line.
void SettingsWriter::separate() {
    if (!lineStart_) {
        text_.push_back(' ');
    }
    lineStart_ = false;
}

SettingsWriter& SettingsWriter::number(double value) {
    separate();
    text_ += formatSettingsNumber(value);
    return *this;
}

SettingsWriter& SettingsWriter::integer(std::int64_t value) {
    separate();
    text_ += std::to_string(value);
    return *this;
}

SettingsWriter& SettingsWriter::boolean(bool value) {
    separate();
    text_.push_back(value ? '1' : '0');
    return *this;
}

SettingsWriter& SettingsWriter::quoted(std::string_view value) {
    separate();
    text_.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\') {
            text_.push_back('\\');
        }
        text_.push_back(c);
    }
    text_.push_back('"');
    return *this;
}

// Clears the line start, so a field that follows is still set off by a space.
SettingsWriter& SettingsWriter::raw(std::string_view raw) {
    text_ += raw;
    lineStart_ = false;
    return *this;
}

void SettingsWriter::endLine() {
    text_.push_back('\n');
    lineStart_ = true;
}

// Follows the same quote and backslash rules as readQuoted. For example, a "x, a line break, y"
// and a second break yield one line, as the first break lies inside quotes. An unclosed quote
// swallows the rest of the text into its line. The views point into `text`, which must outlive
// them.
std::vector<std::string_view> splitSettingsLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
            ++i;  // the escaped character never ends the field
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\n' && !quoted) {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

const char* settingsFileReadName(SettingsFileRead result) {
    switch (result) {
        case SettingsFileRead::Missing:
            return "missing";
        case SettingsFileRead::Read:
            return "read";
        case SettingsFileRead::Unreadable:
            return "unreadable";
    }
    return "?";
}

SettingsFileRead readSettingsFile(const std::filesystem::path& path, std::string& bytes) {
    switch (platform::readBoundedFile(path, kMaxSettingsFileBytes, bytes)) {
        case platform::BoundedRead::Read:
            return SettingsFileRead::Read;
        case platform::BoundedRead::Missing:
            return SettingsFileRead::Missing;
        // Both cases mean that a file is there but its settings were not obtained, which callers
        // must be able to tell from Missing.
        case platform::BoundedRead::TooLarge:
        case platform::BoundedRead::Unreadable:
            break;
    }
    return SettingsFileRead::Unreadable;
}

std::filesystem::path defaultSettingsPath() {
    return platform::userDataFolder() / "config" / "studio.settings";
}

std::optional<std::string> readSavedLanguage(const std::filesystem::path& path) {
    std::string bytes;
    if (readSettingsFile(path, bytes) != SettingsFileRead::Read) {
        return std::nullopt;
    }
    const std::vector<std::string_view> lines = splitSettingsLines(bytes);
    if (lines.empty()) {
        return std::nullopt;
    }
    // The first line holds version, theme flag and language, as in 5 0 "tr". The first two are
    // read to reach the third, and a version above kSettingsVersion gives nullopt.
    SettingsReader in(lines[0]);
    std::int64_t version = 0;
    bool light = false;
    std::string language;
    if (!in.readInteger(version, 1, kSettingsVersion) || !in.readBool(light) ||
        !in.readQuoted(language, kMaxSettingsFileBytes) || (language != "en" && language != "tr")) {
        return std::nullopt;
    }
    return language;
}

std::filesystem::path keepBadSettingsCopy(const std::filesystem::path& path) {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // Subtracting midnight leaves the time of day. The fields are zero-padded, so 7 March 2025,
    // 09:05:02 becomes 20250307-090502 and text order matches time order.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char stamp[32] = {};
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    const std::string prefix = path.filename().string() + ".bad-";
    std::filesystem::path copy = path.parent_path() / (prefix + stamp);
    std::error_code error;
    // A second copy within the same second gets "-2", then "-3" and so on up to "-99".
    for (int n = 2; std::filesystem::exists(copy, error) && n < 100; ++n) {
        copy = path.parent_path() / (prefix + stamp + "-" + std::to_string(n));
    }
    // copy_file without options refuses to overwrite, so if every name is taken an earlier copy
    // survives and the result is empty. Returning here also skips the pruning, so no old copy is
    // lost without a new one.
    if (!std::filesystem::copy_file(path, copy, error) || error) {
        return {};
    }
    // The stamp sorts by time, so the names alone say which copies are the oldest.
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            copies.push_back(entry.path());
        }
    }
    std::sort(copies.begin(), copies.end());
    // Adding on the left avoids an unsigned wrap when there are fewer copies than the limit. With
    // five copies and a limit of three, indexes 0 and 1 are removed. A failed removal is ignored,
    // as the new copy already exists.
    for (std::size_t i = 0; i + kKeptBadSettingsCopies < copies.size(); ++i) {
        std::filesystem::remove(copies[i], error);
    }
    return copy;
}

}  // namespace vellantro::ui
