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
    std::string locale = "en";
    std::string unknownArgument;
    std::vector<std::filesystem::path> importPaths;
};

// Pure apart from converting "--import=" paths from UTF-8, which raises
// std::system_error on malformed UTF-8.
CommandLineOptions parseCommandLine(int argc, const char* const* argv);

}  // namespace vellantro
