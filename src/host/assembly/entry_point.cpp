// Mode selection, this run's language and the exception boundary of the process.
#include "host/assembly/entry_point.h"

#include <cstdio>
#include <exception>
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
#include "ui/studio_settings.h"

namespace vellantro {

namespace {

constexpr const char* kVersion = "0.1.0";
// Upper bound for "--shutdown --wait"; without "--wait" the request is made with a timeout of 0
// instead.
constexpr std::uint32_t kShutdownWaitMs = 15000;

// Exit codes (the README lists them); runHost returns its own 5 to 8.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;
constexpr int kExitUnknownArgument = 2;
constexpr int kExitInternalError = 3;
constexpr int kExitStillRunning = 4;
constexpr int kExitAlreadyRunning = 9;

// Writes by explicit length, so the view needs no terminating zero. The flush after each line gets
// it to a reader on a pipe at once, even if the process then runs on as the host for hours.
void writeLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// This run's language: "--locale=" when given, else the one the studio saved, else English.
std::string runLanguage(const CommandLineOptions& options) {
    if (options.localeChosen) {
        return options.locale;
    }
    // Two cases end in English here: value_or covers a lookup that yields no language, the handler
    // one that throws.
    try {
        return ui::readSavedLanguage(ui::defaultSettingsPath()).value_or("en");
    } catch (const std::exception&) {
        return "en";  // no per-user folder: nothing was saved, and --help must still work
    }
}

// The order of the tests is the precedence between modes, and each mode returns before the next is
// looked at: "--help --shutdown" prints the usage, returns 0 and asks nothing to stop. The modes
// down to import return before the logger and the instance guard are built, so they run beside a
// live host without competing for its instance.
int runModes(int argc, char** argv) {
    const CommandLineOptions options = parseCommandLine(argc, argv);
    const std::string_view argv0 = argc > 0 ? argv[0] : "";
    const std::filesystem::path localeFolder = core::resolveLocaleFolder(argv0);
    const std::string language = runLanguage(options);
    const core::CatalogLoad loaded = core::loadCatalogOrEnglish(localeFolder, language);
    // A reference into `loaded`, which therefore has to stay in scope until runHost returns.
    const core::LocaleCatalog& catalog = loaded.catalog;
    // Stays empty when the catalog loaded. Otherwise the same text is used three times: on stderr
    // here, in the log once a logger exists, and in the studio through HostLanguage.
    std::string catalogNotice;
    if (!loaded.failure.empty()) {
        // The built-in English texts carry on; the user learns why the language changed.
        catalogNotice = catalog.format(core::MessageKey::cli_catalog_failed,
                                       {{"language", language}, {"reason", loaded.failure}});
        writeLine(stderr, catalogNotice);
    }

    // Tested first, so one bad argument stops the whole run: "--shutdown --foo" returns 2 and
    // sends no request.
    if (!options.unknownArgument.empty()) {
        writeLine(stderr, catalog.format(core::MessageKey::cli_unknown_argument,
                                         {{"argument", options.unknownArgument}}));
        writeLine(stderr, catalog.text(core::MessageKey::cli_usage_hint));
        return kExitUnknownArgument;
    }
    if (options.help) {
        writeLine(stdout, catalog.text(core::MessageKey::cli_usage));
        return kExitOk;
    }
    if (options.version) {
        writeLine(stdout, catalog.format(core::MessageKey::cli_version, {{"version", kVersion}}));
        return kExitOk;
    }
    if (options.shutdown) {
        const ShutdownResult result = requestShutdown(options.wait ? kShutdownWaitMs : 0);
        // NotRunning and Stopped both count as success, because in either case no host is left;
        // only StillRunning gives 4.
        return result == ShutdownResult::StillRunning ? kExitStillRunning : kExitOk;
    }
    if (options.selfTest) {
        const SelfTestResult check = runSelfTest(catalog);
        const std::string& verdict =
            catalog.text(check.passed ? core::MessageKey::value_yes : core::MessageKey::value_no);
        writeLine(stdout,
                  catalog.format(core::MessageKey::cli_self_test, {{"version", kVersion},
                                                                   {"audio", check.audioBackend},
                                                                   {"selftest", verdict}}));
        return check.passed ? kExitOk : kExitCheckFailed;
    }
    if (!options.importPaths.empty()) {
        playback::SoundLibrary library(playback::kImportModeBudgetBytes);
        // Sticky over the loop: if the second of three files fails, the third is still imported
        // and reported, and the exit code is 2, shared with the unknown argument.
        bool failed = false;
        for (const std::filesystem::path& path : options.importPaths) {
            const playback::ImportResult result = library.import(path);
            writeLine(stdout, library.resultLine(catalog, result));
            if (result.sound != nullptr) {
                writeLine(stdout, library.describeSound(catalog, *result.sound));
                writeLine(stdout, library.loudnessLine(catalog, *result.sound));
            }
            failed = failed || result.code != playback::ImportCode::Ok;
        }
        writeLine(stdout, library.usageLine(catalog));
        return failed ? kExitUnknownArgument : kExitOk;
    }

    core::Logger logger;
    logger.write(core::LogLevel::Info, catalog.text(core::MessageKey::log_application_started));
    if (!catalogNotice.empty()) {
        logger.write(core::LogLevel::Error, catalogNotice);
    }
    // A bare start (argc of 1) prints the path and goes on to host; "--log-path" ends here, before
    // the guard, so it also answers while another host is running.
    if (options.printLogPath || argc == 1) {
        writeLine(stdout, catalog.format(core::MessageKey::cli_log_path,
                                         {{"path", platform::pathToUtf8(logger.path())}}));
        if (options.printLogPath) {
            return kExitOk;
        }
    }
    // Declared after the logger and held in this frame, so the instance is given up only after
    // runHost has torn down its parts, and before the logger goes.
    InstanceGuard guard;
    if (!guard.ownsInstance()) {
        // One studio per user: the running one comes forward instead of a second that
        // could not bind its ports anyway.
        requestRaise();
        const std::string& running = catalog.text(core::MessageKey::cli_already_running);
        writeLine(stderr, running);
        logger.write(core::LogLevel::Warning, running);
        return kExitAlreadyRunning;
    }
    return runHost(catalog, HostLanguage{language, catalogNotice}, logger, guard, localeFolder);
}

}  // namespace

// Catching here also makes the stack unwind, so the guard and the host's parts are destroyed
// before the code is returned. Malformed UTF-8 in an "--import=" path ends up here too, since
// parsing runs inside runModes.
int runEntryPoint(int argc, char** argv) {
    try {
        return runModes(argc, argv);
    } catch (...) {
        // Every failure that escapes a mode ends the process quietly with code 3.
        return kExitInternalError;
    }
}

}  // namespace vellantro
