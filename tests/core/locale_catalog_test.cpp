/*
 * Checks how locale catalogs are read from JSON, validated and formatted. The reader tests feed
 * raw text to parseCatalogJson. The catalog tests start from the valid map of completeMembers,
 * spoil one thing, and pass it through toJson and loadError, which turns the exception into its
 * text. Failures are mostly matched by exact message, so rewording an error in the catalog code
 * breaks tests here. The last tests cover printf patterns, loading from a folder and the replacing
 * of {name} tokens.
 */
#include "core/locale_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace vellantro::core {
namespace {

// The name becomes the suffix of the generated test, so it must be unique in the table and made of
// letters, digits and underscores.
struct JsonCase {
    const char* name;
    std::string json;
    const char* error;  // nullptr when it parses
};

class JsonReaderTable : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonReaderTable, ErrorsOrParses) {
    const JsonCase& c = GetParam();
    if (c.error == nullptr) {
        EXPECT_NO_THROW(parseCatalogJson(c.json));
        return;
    }
    try {
        // Only std::runtime_error is caught; an exception of an unrelated type escapes and fails
        // the test, so the error type is checked along with the text.
        parseCatalogJson(c.json);
        FAIL() << "expected: " << c.error;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
}

// Doubled backslashes reach the reader as JSON escapes, while "\t" and "\n" in the raw cases are
// real control bytes. The order of checks shows in the pairs: text after an empty object is
// ignored, but after an object with members it is an error. Whitespace here includes \v and \f,
// which standard JSON does not allow.
INSTANTIATE_TEST_SUITE_P(
    Reader, JsonReaderTable,
    ::testing::Values(
        JsonCase{"empty_input", "", "malformed locale JSON"},
        JsonCase{"array", "[]", "malformed locale JSON"},
        JsonCase{"empty_object_then_junk", "{} junk", nullptr},
        JsonCase{"ok", " \t\v\f\r\n{ \"a\" : \"b\" , \"c\":\"d\" } \n", nullptr},
        JsonCase{"missing_colon", "{\"a\" \"b\"}", "malformed locale JSON"},
        JsonCase{"number_value", "{\"a\":1}", "malformed locale JSON"},
        JsonCase{"unquoted_key", "{a:\"b\"}", "malformed locale JSON"},
        JsonCase{"trailing_comma", "{\"a\":\"b\",}", "malformed locale JSON"},
        JsonCase{"no_close", "{\"a\":\"b\"", "malformed locale JSON"},
        JsonCase{"bad_separator", "{\"a\":\"b\";}", "malformed locale JSON"},
        JsonCase{"after_object", "{\"a\":\"b\"} x", "characters after locale object"},
        JsonCase{"duplicate", "{\"a\":\"b\",\"a\":\"c\"}", "duplicate locale key"},
        JsonCase{"unterminated", "{\"a\":\"b", "unterminated locale string"},
        JsonCase{"raw_tab", "{\"a\":\"b\tc\"}", "control character in locale string"},
        JsonCase{"raw_newline", "{\"a\":\"b\nc\"}", "control character in locale string"},
        JsonCase{"escape_at_end", "{\"a\":\"b\\", "truncated locale escape"},
        JsonCase{"bad_escape", "{\"a\":\"\\x\"}", "invalid locale escape"},
        JsonCase{"short_unicode", "{\"a\":\"\\u12", "truncated Unicode escape"},
        JsonCase{"bad_hex", "{\"a\":\"\\u12G4\"}", "invalid Unicode escape"},
        JsonCase{"lone_high", "{\"a\":\"\\uD83Dx\"}", "missing Unicode low surrogate"},
        JsonCase{"high_at_end", "{\"a\":\"\\uD83D", "missing Unicode low surrogate"},
        JsonCase{"bad_low", "{\"a\":\"\\uD83D\\u0041\"}", "invalid Unicode low surrogate"},
        JsonCase{"orphan_low", "{\"a\":\"\\uDE00\"}", "orphan Unicode low surrogate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, DecodesEscapesAndKeepsRawBytes) {
    // The surrogate pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
    // F0 9F 98 80 in UTF-8. The raw byte FF is not valid UTF-8 and still comes through unchanged,
    // so the reader does not check the encoding.
    auto m = parseCatalogJson(
        "{\"k\":\"\\\"\\/\\\\\\b\\f\\n\\r\\t|\\u00e7\\u20AC\\uD83D\\uDE00\\u0000|\xC3\xA7\xFF\"}");
    // The zero byte is added as a string of length one, because building a std::string from a
    // literal stops at the first zero.
    EXPECT_EQ(m.at("k"), std::string("\"/\\\b\f\n\r\t|\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80") +
                             std::string(1, '\0') + "|\xC3\xA7\xFF");
}

TEST(JsonReader, EmptyObjectIgnoresTheRest) {
    EXPECT_TRUE(parseCatalogJson("{}junk").empty());
}

// A complete catalog in memory with every key "k" = "text of k" and valid patterns.
std::map<std::string, std::string> completeMembers() {
    std::map<std::string, std::string> m;
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
        std::string name(messageKeyName(static_cast<MessageKey>(i)));
        m[name] = "text of " + name;
    }
    // These keys hold printf patterns, and a plain "text of ..." would fail the pattern check, so
    // they are overwritten with texts that take the right arguments. A new pattern key has to be
    // added here too, or the tests built on this map fail.
    m["ui.format_text"] = "%s";
    m["ui.format_number"] = "%.2f";
    m["ui.format_percent"] = "%.0f%%";
    m["ui.format_db"] = "%+.1f dB";
    m["ui.format_counter"] = "%s: %llu";
    m["ui.format_count"] = "%s: %d";
    m["ui.format_label_index"] = "%s %llu";
    m["ui.format_endpoint"] = "%s %s:%u";
    m["ui.memory_mb"] = "%.1f / %.1f MiB";
    return m;
}

// Only quotes and backslashes in values are escaped. Keys are written as they are, and a control
// character in a value would be refused by the reader.
std::string toJson(const std::map<std::string, std::string>& m) {
    std::string s = "{";
    for (const auto& [k, v] : m) {
        // A length above one means that a member follows the opening brace already, so a comma is
        // due.
        if (s.size() > 1) {
            s += ",";
        }
        s += "\"" + k + "\":\"";
        for (char c : v) {
            s += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        }
        s += "\"";
    }
    return s + "}";
}

// An empty result means that the catalog loaded.
std::string loadError(const std::map<std::string, std::string>& m) {
    try {
        LocaleCatalog::fromJson(toJson(m));
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(LocaleCatalog, KeySetChecks) {
    auto m = completeMembers();
    EXPECT_EQ(loadError(m), "");

    auto extra = m;
    extra["zz.extra"] = "x";
    EXPECT_EQ(loadError(extra), "locale catalog key count mismatch");

    auto misspelt = m;
    // Removing one key and adding another keeps the total right, so this case gets past the count
    // check and reaches the search for each key.
    misspelt.erase("app.name");
    misspelt["app.nmae"] = "x";
    EXPECT_EQ(loadError(misspelt), "missing locale catalog key");

    auto empty = m;
    // An empty text is reported like an absent key, although the key itself is there.
    empty["status.ready"] = "";
    EXPECT_EQ(loadError(empty), "missing locale catalog key");

    EXPECT_EQ(loadError({}), "locale catalog key count mismatch");
}

TEST(LocaleCatalog, DuplicateKeyWinsOverCount) {
    std::string json = toJson(completeMembers());
    // Position 1 is just after the opening brace. The text now has one member too many as well,
    // but the reader reports the duplicate before the members are counted.
    json.insert(1, "\"app.name\":\"again\",");
    try {
        LocaleCatalog::fromJson(json);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "duplicate locale key");
    }
}

TEST(LocaleCatalog, PatternsMustConsumeExactlyTheirArguments) {
    // Arguments must agree in number, order and size: "%u" is refused where "%llu" is due, and so
    // is "%llu %s" where the string comes first. ui.format_pad takes no printf argument at all, so
    // even a lone "%s" is wrong there. "%n" would make printf write to memory.
    const std::pair<const char*, const char*> bad[] = {
        {"ui.format_text", "%d"},         {"ui.format_text", "%s %s"},
        {"ui.format_text", "plain"},      {"ui.format_number", "%s"},
        {"ui.format_percent", "%.0f%"},   {"ui.format_counter", "%s: %u"},
        {"ui.format_counter", "%llu %s"}, {"ui.format_endpoint", "%s %s"},
        {"ui.memory_mb", "%.1f MiB"},     {"ui.format_pad", "%s"},
        {"ui.format_count", "%s: %n"},
    };
    for (const auto& [key, pattern] : bad) {
        auto m = completeMembers();
        m[key] = pattern;
        EXPECT_EQ(loadError(m), "locale catalog pattern mismatch") << key << " = " << pattern;
    }
}

// The second argument lists one conversion letter per expected argument, so "%%" adds none. "%*d"
// is refused because its width would be taken from an extra argument.
TEST(PrintfPattern, AcceptsFlagsWidthPrecisionAndPercent) {
    EXPECT_TRUE(printfPatternMatches("%-8s|%+5.1f%%", "sf"));
    EXPECT_TRUE(printfPatternMatches("100%% done", ""));
    EXPECT_FALSE(printfPatternMatches("%", ""));
    EXPECT_FALSE(printfPatternMatches("%*d", "i"));
}

TEST(LocaleCatalog, LoadChecksCodeAndFile) {
    testing::TempDir dir;
    // The folder is still empty, yet the error differs from the missing file below: the code is
    // checked before a file is opened, and the check is case-sensitive.
    EXPECT_THROW(LocaleCatalog::load(dir.path(), "de"), std::invalid_argument);
    EXPECT_THROW(LocaleCatalog::load(dir.path(), "EN"), std::invalid_argument);
    try {
        LocaleCatalog::load(dir.path(), "en");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unable to open locale catalog");
    }
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // load reads it.
    std::ofstream(dir.path() / "tr.json", std::ios::binary) << toJson(completeMembers());
    LocaleCatalog c = LocaleCatalog::load(dir.path(), "tr");
    EXPECT_EQ(c.text(MessageKey::app_name), "text of app.name");
}

TEST(Format, ReplacesTokensWithoutRecursion) {
    EXPECT_EQ(formatMessage("{a}{a}", {{"a", "x"}}), "xx");
    // Text put in for a token is not searched again for the same name; otherwise this case would
    // never end.
    EXPECT_EQ(formatMessage("{a}{a}", {{"a", "{a}"}}), "{a}{a}");
    // A token without an argument stays as it is, and an argument without a token is ignored.
    EXPECT_EQ(formatMessage("{a} {b} {c}", {{"a", "1"}, {"z", "9"}}), "1 {b} {c}");
    // A token brought in by an earlier value is replaced by a later argument of that name.
    EXPECT_EQ(formatMessage("{a}", {{"a", "{b}"}, {"b", "done"}}), "done");
    EXPECT_EQ(formatMessage("", {{"a", "x"}}), "");
}

}  // namespace
}  // namespace vellantro::core
