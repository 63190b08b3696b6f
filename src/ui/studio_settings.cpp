// Field reader and writer of the studio settings file. Main thread in practice.
#include "ui/studio_settings.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace vellantro::ui {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool SettingsReader::fail() {
    failed_ = true;
    return false;
}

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
    if (digits.size() > 1 && digits[0] == '+') {
        digits.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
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
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    break;
                }
                c = text_[at_++];
            }
            if (value.size() == maxBytes) {
                return fail();
            }
            value.push_back(c);
        }
        if (!closed) {
            return fail();
        }
    }
    if (value.size() > maxBytes) {
        return fail();
    }
    out = std::move(value);
    return true;
}

std::string formatSettingsNumber(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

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

SettingsWriter& SettingsWriter::raw(std::string_view raw) {
    text_ += raw;
    lineStart_ = false;
    return *this;
}

void SettingsWriter::endLine() {
    text_.push_back('\n');
    lineStart_ = true;
}

}  // namespace vellantro::ui
