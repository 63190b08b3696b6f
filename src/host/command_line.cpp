/*
 * Turns the argument array into one options record in a single pass from left to right. Nothing is
 * acted on or rejected here: flags may be combined freely, and the caller decides which one wins
 * and what an unknown argument means.
 */
#include "host/command_line.h"

#include <string_view>

#include "platform/utf8.h"

namespace vellantro {

CommandLineOptions parseCommandLine(int argc, const char* const* argv) {
    constexpr std::string_view kImport = "--import=";
    constexpr std::string_view kLocale = "--locale=";
    CommandLineOptions options;
    // Starts at 1 because argv[0] is the program. A repeated "--locale=" overwrites the earlier
    // one, while repeated "--import=" paths add up in order.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--selftest") {
            options.selfTest = true;
        } else if (arg == "--log-path") {
            options.printLogPath = true;
        } else if (arg == "--first-run") {
            options.firstRun = true;
        } else if (arg == "--shutdown") {
            options.shutdown = true;
        } else if (arg == "--wait") {
            options.wait = true;
        } else if (arg == "--autostart") {
            options.autostart = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg.starts_with(kImport)) {
            options.importPaths.push_back(platform::pathFromUtf8(arg.substr(kImport.size())));
        } else if (arg.starts_with(kLocale) &&
                   (arg.substr(kLocale.size()) == "en" || arg.substr(kLocale.size()) == "tr")) {
            options.locale = std::string(arg.substr(kLocale.size()));
            options.localeChosen = true;
        } else if (options.unknownArgument.empty()) {
            // An unsupported language lands here too: "--locale=de" is kept whole as the unknown
            // argument and localeChosen is left as it was.
            options.unknownArgument = std::string(arg);
        }
    }
    return options;
}

}  // namespace vellantro
