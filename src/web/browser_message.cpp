/*
 * Splits the phone page's text messages into words and turns them into a BrowserHello or an action
 * number. Both parsers eat words from the front of their own copy of the view with takeWord, so
 * what is left after the last word is the label in one case and must be blank in the other. Bad
 * input is reported in the return value, as Malformed or nullopt.
 */
#include "web/browser_message.h"

#include <charconv>

namespace vellantro::web {

namespace {

// The next word of `text` (split on spaces), removed from it with the spaces before it.
std::string_view takeWord(std::string_view& text) {
    // Both searches give npos when nothing is found; clamping to the size keeps substr in range,
    // so empty or blank text yields an empty word and an empty rest.
    const std::size_t start = std::min(text.find_first_not_of(' '), text.size());
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

}  // namespace

BrowserHello parseBrowserHello(std::string_view text) {
    BrowserHello hello;
    const std::string_view kind = takeWord(text);
    const std::string_view secret = takeWord(text);
    // Returning here leaves the default Malformed, with secret and label empty.
    if ((kind != "token" && kind != "key") || secret.empty()) {
        return hello;
    }
    hello.proof = kind == "token" ? BrowserProof::Token : BrowserProof::Key;
    hello.secret = std::string(secret);
    // Spaces inside and after the label stay: "token ab12  My phone" gives secret "ab12" and label
    // "My phone".
    hello.label = std::string(text.substr(std::min(text.find_first_not_of(' '), text.size())));
    return hello;
}

std::optional<std::uint8_t> parseBrowserAction(std::string_view text) {
    if (takeWord(text) != "action") {
        return std::nullopt;
    }
    const std::string_view number = takeWord(text);
    int action = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), action);
    // The end check refuses "3x", the range check "0" and "6", and the last one "action 3 4"; a
    // missing number or one too big for int fails in from_chars.
    if (error != std::errc() || end != number.data() + number.size() || action < 1 || action > 5 ||
        text.find_first_not_of(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(action);
}

}  // namespace vellantro::web
