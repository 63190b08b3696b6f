/*
 * Checks how command-line arguments become a CommandLineOptions value, without starting the
 * program. The tests go through parse(), which builds the argc/argv pair a real main would
 * receive. A parameterized table holds the rules for flags, locale, first unknown argument and
 * number of imports; single tests cover what its columns leave out: the import paths themselves,
 * help, version, whether a locale was chosen, and the exception for bytes that are not UTF-8.
 */
#include "host/command_line.h"

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace vellantro {
namespace {

// Puts a program name in front, since argv[0] is not an argument. The pointers refer to the
// strings in `args`, which this function owns until parseCommandLine has returned.
CommandLineOptions parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"vellantro"};
    for (auto& a : args) {
        argv.push_back(a.c_str());
    }
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// One table row: the arguments and the result expected from them. `unknown` is empty when every
// argument was recognised, and `imports` counts the paths without looking at them.
struct ParseCase {
    std::vector<std::string> args;
    bool selfTest, printLogPath, firstRun, shutdown, wait, autostart;
    std::string locale;
    std::string unknown;
    std::size_t imports;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, MatchesRules) {
    const ParseCase& c = GetParam();
    CommandLineOptions o = parse(c.args);
    EXPECT_EQ(o.selfTest, c.selfTest);
    EXPECT_EQ(o.printLogPath, c.printLogPath);
    EXPECT_EQ(o.firstRun, c.firstRun);
    EXPECT_EQ(o.shutdown, c.shutdown);
    EXPECT_EQ(o.wait, c.wait);
    EXPECT_EQ(o.autostart, c.autostart);
    EXPECT_EQ(o.locale, c.locale);
    EXPECT_EQ(o.unknownArgument, c.unknown);
    EXPECT_EQ(o.importPaths.size(), c.imports);
}

// Matching is exact: a flag with a value, in capitals or cut short is unknown. Parsing goes on
// after an unknown argument, so "--locale=de" followed by "--locale=tr" yields "tr" and still
// reports "--locale=de". Of several valid locales the last wins, of several unknown arguments the
// first is kept, and an empty "--import=" counts as an import, which gives 3 in that row.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParseTable,
    ::testing::Values(
        ParseCase{{}, false, false, false, false, false, false, "en", "", 0},
        ParseCase{
            {"--selftest", "--log-path", "--first-run", "--shutdown", "--wait", "--autostart"},
            true,
            true,
            true,
            true,
            true,
            true,
            "en",
            "",
            0},
        ParseCase{
            {"--selftest", "--selftest"}, true, false, false, false, false, false, "en", "", 0},
        ParseCase{{"--wait=1"}, false, false, false, false, false, false, "en", "--wait=1", 0},
        ParseCase{{"--SELFTEST"}, false, false, false, false, false, false, "en", "--SELFTEST", 0},
        ParseCase{{"--self"}, false, false, false, false, false, false, "en", "--self", 0},
        ParseCase{{"--locale=tr"}, false, false, false, false, false, false, "tr", "", 0},
        ParseCase{
            {"--locale=tr", "--locale=en"}, false, false, false, false, false, false, "en", "", 0},
        ParseCase{
            {"--locale=de"}, false, false, false, false, false, false, "en", "--locale=de", 0},
        ParseCase{
            {"--locale=EN"}, false, false, false, false, false, false, "en", "--locale=EN", 0},
        ParseCase{{"--locale="}, false, false, false, false, false, false, "en", "--locale=", 0},
        ParseCase{{"--locale"}, false, false, false, false, false, false, "en", "--locale", 0},
        ParseCase{{"--locale=de", "--locale=tr"},
                  false,
                  false,
                  false,
                  false,
                  false,
                  false,
                  "tr",
                  "--locale=de",
                  0},
        ParseCase{
            {"--bogus", "--other"}, false, false, false, false, false, false, "en", "--bogus", 0},
        ParseCase{{"--import=a.wav", "--import=", "--import=b.mp3"},
                  false,
                  false,
                  false,
                  false,
                  false,
                  false,
                  "en",
                  "",
                  3},
        ParseCase{
            {"--import", "x"}, false, false, false, false, false, false, "en", "--import", 0}));

// The bytes C3 A7 are one two-byte UTF-8 character. Reading the path back through pathToUtf8 keeps
// the check independent of the platform's own path encoding.
TEST(ParseCommandLine, ImportPathsKeepOrderAndUtf8) {
    CommandLineOptions o = parse({"--import=b.wav", "--import=", "--import=\xC3\xA7.ogg"});
    ASSERT_EQ(o.importPaths.size(), 3u);
    EXPECT_EQ(o.importPaths[0], std::filesystem::path("b.wav"));
    EXPECT_TRUE(o.importPaths[1].empty());
    EXPECT_EQ(platform::pathToUtf8(o.importPaths[2]), "\xC3\xA7.ogg");
}

// "--locale=en" gives the same locale as no argument at all, so localeChosen is what tells the two
// apart.
TEST(ParseCommandLine, HelpVersionAndAChosenLocaleAreSeen) {
    const CommandLineOptions none = parse({});
    EXPECT_FALSE(none.help || none.version || none.localeChosen);
    const CommandLineOptions o = parse({"--help", "--version", "--locale=en"});
    EXPECT_TRUE(o.help && o.version && o.localeChosen);
    EXPECT_TRUE(o.unknownArgument.empty());
    // A locale the host does not know is not a choice.
    EXPECT_FALSE(parse({"--locale=de"}).localeChosen);
}

// C3 opens a two-byte sequence, but "(" is no continuation byte. ED A0 80 has the right shape but
// would encode U+D800.
TEST(ParseCommandLine, InvalidUtf8ImportPathRaises) {
    EXPECT_THROW(parse({"--import=\xC3("}), std::system_error);
    EXPECT_THROW(parse({"--import=\xED\xA0\x80"}), std::system_error);  // a surrogate
}

}  // namespace
}  // namespace vellantro
