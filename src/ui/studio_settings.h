// The token reader and writer behind "studio.settings": whitespace-separated fields,
// numbers in the classic locale with six significant digits, booleans as 0 or 1, text
// in the standard quoted form ("..." with \" and \\). Pure text; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellantro::ui {

inline constexpr int kSettingsVersion = 5;
inline constexpr std::size_t kMaxSettingsPathBytes = 32768;
inline constexpr std::size_t kMaxSettingsEndpointBytes = 4096;
inline constexpr std::size_t kMaxSettingsPads = 32;
inline constexpr std::size_t kMaxSettingsPadNameBytes = 128;
// Room for everything but the pads and the endpoint: the theme, voice and equalizer
// lines, three favourites with their labels, the actions and the device line.
inline constexpr std::uint64_t kSettingsFixedBytes = 16384;
// One pad line: its numbers, options, colour, and quoted path and name, every byte of
// them escaped.
inline constexpr std::uint64_t kMaxSettingsPadLineBytes =
    128 + 2 * (kMaxSettingsPathBytes + 1) + 2 * (kMaxSettingsPadNameBytes + 1);
// What 32 pads with the longest paths the reader takes, and the device line with its
// two endpoints, need. The loader reads files up to this size and the saver refuses to
// write more.
inline constexpr std::uint64_t kMaxSettingsFileBytes = kSettingsFixedBytes +
                                                       2 * 2 * (kMaxSettingsEndpointBytes + 1) +
                                                       kMaxSettingsPads * kMaxSettingsPadLineBytes;
// Copies of settings files that were not read completely ("studio.settings.bad-<date>")
// kept beside the file; older ones are removed.
inline constexpr std::size_t kKeptBadSettingsCopies = 3;

// Reads one field at a time; line breaks count as any other white space. Every read
// returns false (and the reader stays failed) when the next field is missing or
// malformed, so a caller can stop at the first failure.
class SettingsReader {
  public:
    explicit SettingsReader(std::string_view text) : text_(text) {}

    // A decimal or scientific number, "nan" and "inf" included.
    bool readNumber(double& out);
    bool readFloat(float& out);
    // A decimal integer within [min, max].
    bool readInteger(std::int64_t& out, std::int64_t min, std::int64_t max);
    // 0 or 1.
    bool readBool(bool& out);
    // A quoted string of at most maxBytes bytes once unescaped; a field without an
    // opening quote is taken up to the next white space, as the standard form reads it.
    bool readQuoted(std::string& out, std::size_t maxBytes);

    bool failed() const { return failed_; }
    // True when nothing but white space is left (and no read failed).
    bool atEnd();

  private:
    std::string_view nextToken();
    bool fail();

    std::string_view text_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Builds the file line by line: fields separated by one space, lines ended by LF.
class SettingsWriter {
  public:
    SettingsWriter& number(double value);
    SettingsWriter& integer(std::int64_t value);
    SettingsWriter& boolean(bool value);
    SettingsWriter& quoted(std::string_view value);
    // Appends `raw` exactly, without a separator.
    SettingsWriter& raw(std::string_view raw);
    void endLine();

    const std::string& text() const { return text_; }

  private:
    void separate();

    std::string text_;
    bool lineStart_ = true;
};

// `value` as the classic-locale stream writes it by default ("0.707", "12000", "1e-05").
std::string formatSettingsNumber(double value);

// The file's lines without their line breaks; a break inside a quoted field (a path may
// hold one) belongs to its line. A last line without a break counts.
std::vector<std::string_view> splitSettingsLines(std::string_view text);

enum class SettingsFileRead : std::uint8_t { Missing, Read, Unreadable };
[[nodiscard]] const char* settingsFileReadName(SettingsFileRead result);

// Reads the whole file into `bytes`. Unreadable: it exists but could not be read or is
// larger than kMaxSettingsFileBytes. Never throws for file-system problems.
[[nodiscard]] SettingsFileRead readSettingsFile(const std::filesystem::path& path,
                                                std::string& bytes);

// "config/studio.settings" in the per-user data folder; raises like userDataFolder.
std::filesystem::path defaultSettingsPath();

// The language ("en" or "tr") saved in the file's first line; nullopt when there is no
// readable file, or its first line does not name a known language.
std::optional<std::string> readSavedLanguage(const std::filesystem::path& path);

// Copies `path` to "<name>.bad-<UTC date and time>" beside it and removes all but the
// newest kKeptBadSettingsCopies such copies. Returns the copy's path, or an empty path
// when the copy could not be made.
std::filesystem::path keepBadSettingsCopy(const std::filesystem::path& path);

}  // namespace vellantro::ui
