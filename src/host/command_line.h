// The command line as a record. Arguments are matched byte for byte; the first rule
// that matches wins; the first unmatched argument is remembered.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellantro {

struct CommandLineOptions {
    bool selfTest = false;
    bool printLogPath = false;
    bool firstRun = false;
    bool shutdown = false;
    bool wait = false;
    bool autostart = false;
    bool help = false;
    bool version = false;
    // The language of this run's texts; `localeChosen` says it came from "--locale=",
    // which then also wins over the language the studio saved.
    std::string locale = "en";
    bool localeChosen = false;
    std::string unknownArgument;
    std::vector<std::filesystem::path> importPaths;
};

// Pure apart from converting "--import=" paths from UTF-8, which raises
// std::system_error on malformed UTF-8.
CommandLineOptions parseCommandLine(int argc, const char* const* argv);

}  // namespace vellantro
