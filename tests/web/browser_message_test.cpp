// The phone page's text messages and the known-browsers file, read the way the server
// reads them: one table of the awkward inputs each.
#include "web/browser_message.h"

#include <gtest/gtest.h>

#include "web/browser_pairing.h"

namespace vellantro::web {
namespace {

// Feeds literal strings to the parsers for what a browser sends and for the stored list of
// browsers, and compares the results field by field. The first two tests walk a table and print
// the row's text on a mismatch; EXPECT lets the remaining rows run. The third parses a whole file
// built in memory, then sends the result through the serializer and the parser again. The tests
// share no state.
TEST(BrowserMessageTest, FirstMessageNamesItsProofSecretAndLabel) {
    struct Row {
        const char* text;
        BrowserProof proof;
        const char* secret;
        const char* label;
    };
    const Row rows[] = {
        {"token abc Linux x86_64 browser", BrowserProof::Token, "abc", "Linux x86_64 browser"},
        {"key  k1   spaced  label ", BrowserProof::Key, "k1", "spaced  label "},
        {"key k1", BrowserProof::Key, "k1", ""},
        {"token", BrowserProof::Malformed, "", ""},
        {"token ", BrowserProof::Malformed, "", ""},
        {"tokens abc x", BrowserProof::Malformed, "", ""},
        {"KEY abc x", BrowserProof::Malformed, "", ""},
        {"", BrowserProof::Malformed, "", ""},
    };
    for (const Row& row : rows) {
        const BrowserHello hello = parseBrowserHello(row.text);
        EXPECT_EQ(hello.proof, row.proof) << row.text;
        EXPECT_EQ(hello.secret, row.secret) << row.text;
        EXPECT_EQ(hello.label, row.label) << row.text;
    }
}

// Spaces around the word and the number are tolerated, but any other text after the digits rejects
// the message. A number too large for the 8-bit result, such as 99999999999, must give no action
// rather than wrap into range.
TEST(BrowserMessageTest, ActionsAreTheFiveButtonsOnly) {
    const std::pair<const char*, std::optional<std::uint8_t>> rows[] = {
        {"action 1", 1},  {"action 5", 5},   {" action  3 ", 3},         {"action 0", {}},
        {"action 6", {}}, {"action -1", {}}, {"action 1x", {}},          {"action 1 2", {}},
        {"action", {}},   {"actions 1", {}}, {"action 99999999999", {}},
    };
    for (const auto& [text, action] : rows) {
        EXPECT_EQ(parseBrowserAction(text), action) << text;
    }
}

TEST(BrowserMessageTest, KnownBrowsersFileKeepsGoodLinesOnceAndCleansLabels) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string text = a + " 1700000000 Pixel \x01 browser\r\n" +  // control bytes dropped
                             "not-a-hash 5 x\n" + std::string(64, 'A') + " 5 upper case\n" + b +
                             " later\n" +                       // no time
                             a + " 9 repeated\n" + b + " 7\n";  // no label
    // Six lines leave two entries. The time-less line for b is dropped without claiming its hash,
    // so the later "b 7" still counts, while "a 9" loses to the earlier line for a.
    const std::vector<KnownBrowser> browsers = parseKnownBrowsers(text);
    ASSERT_EQ(browsers.size(), 2u);
    EXPECT_EQ(browsers[0].keyHash, a);
    EXPECT_EQ(browsers[0].lastSeen, 1700000000);
    // Only the control byte goes; the spaces on both sides of it stay, hence two in a row.
    EXPECT_EQ(browsers[0].label, "Pixel  browser");
    EXPECT_EQ(browsers[1].keyHash, b);
    EXPECT_EQ(browsers[1].label, "Browser");
    EXPECT_EQ(parseKnownBrowsers(serializeKnownBrowsers(browsers)).size(), 2u);
}

}  // namespace
}  // namespace vellantro::web
