// The label a phone sends, made safe for the pairing question and the log, and the
// question text built around it. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace vellantro::net {

// Printable ASCII passes; backslash and double quote get a backslash; tab, LF, CR become
// \t \n \r; every other byte becomes \xHH (uppercase hex). At most 4 characters a byte.
std::string escapePairingLabel(std::string_view label);

// The label as the user should read it in the question and the studio: valid UTF-8
// stays text, except that characters a phone cannot show (controls, invisible
// formatting, bidirectional overrides) become U+FFFD; invalid bytes are escaped as above.
std::string displayPairingLabel(std::string_view label);

// The question with its first "{label}" replaced by `label`, or `label` appended when
// the question has no placeholder. Works on UTF-8 and UTF-16 text alike.
template <class String>
String insertPairingLabel(String question, const String& label) {
    static constexpr char kPlaceholder[] = "{label}";
    const String placeholder(kPlaceholder, kPlaceholder + sizeof kPlaceholder - 1);
    const auto at = question.find(placeholder);
    if (at == String::npos) {
        question += label;
    } else {
        question.replace(at, placeholder.size(), label);
    }
    return question;
}

}  // namespace vellantro::net
