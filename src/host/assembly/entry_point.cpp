// Mode selection and the exception boundary of the process.
#include "host/assembly/entry_point.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/locale_catalog.h"
#include "core/logger.h"
#include "host/assembly/run_host.h"
#include "host/assembly/self_test.h"
#include "host/command_line.h"
#include "host/instance_guard.h"
#include "platform/utf8.h"
#include "playback/sound_library.h"

namespace vellantro {

namespace {

constexpr const char* kVersion = "0.1.0";
constexpr std::uint32_t kShutdownWaitMs = 15000;

void writeLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int runModes(int argc, char** argv) {
    const CommandLineOptions options = parseCommandLine(argc, argv);
    const std::string_view argv0 = argc > 0 ? argv[0] : "";
    const core::LocaleCatalog catalog =
        core::LocaleCatalog::load(core::resolveLocaleFolder(argv0), options.locale);

    if (!options.unknownArgument.empty()) {
        writeLine(stderr, catalog.format(core::MessageKey::cli_unknown_argument,
                                         {{"argument", options.unknownArgument}}));
        return 2;
    }
    if (options.shutdown) {
        const ShutdownResult result = requestShutdown(options.wait ? kShutdownWaitMs : 0);
        return result == ShutdownResult::StillRunning ? 4 : 0;
    }
    if (options.selfTest) {
        const SelfTestResult check = runSelfTest(catalog);
        const std::string& verdict =
            catalog.text(check.passed ? core::MessageKey::value_yes : core::MessageKey::value_no);
        writeLine(stdout,
                  catalog.format(core::MessageKey::cli_self_test, {{"version", kVersion},
                                                                   {"audio", check.audioBackend},
                                                                   {"selftest", verdict}}));
        return check.passed ? 0 : 1;
    }
    if (!options.importPaths.empty()) {
        playback::SoundLibrary library(playback::kImportModeBudgetBytes);
        bool failed = false;
        for (const std::filesystem::path& path : options.importPaths) {
            const playback::ImportResult result = library.import(path);
            writeLine(stdout, library.resultLine(catalog, result));
            if (result.sound != nullptr) {
                writeLine(stdout, library.describeSound(catalog, *result.sound));
            }
            failed = failed || result.code != playback::ImportCode::Ok;
        }
        writeLine(stdout, library.usageLine(catalog));
        return failed ? 2 : 0;
    }

    core::Logger logger;
    logger.write(core::LogLevel::Info, catalog.text(core::MessageKey::log_application_started));
    InstanceGuard guard;
    if (options.printLogPath || argc == 1) {
        writeLine(stdout, catalog.format(core::MessageKey::cli_log_path,
                                         {{"path", platform::pathToUtf8(logger.path())}}));
        if (options.printLogPath) {
            return 0;
        }
    }
    return runHost(catalog, logger, guard, core::resolveLocaleFolder(argv0));
}

}  // namespace

int runEntryPoint(int argc, char** argv) {
    try {
        return runModes(argc, argv);
    } catch (...) {
        // Every failure that escapes a mode ends the process quietly with code 3.
        return 3;
    }
}

}  // namespace vellantro
