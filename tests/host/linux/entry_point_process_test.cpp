// The executable's modes, run as real child processes with exact output bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/locale_catalog.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vellantro {
namespace {

using testing::BackgroundProcess;
using testing::ProcessOptions;
using testing::runProcess;

const std::filesystem::path kExe = VELLANTRO_EXE_PATH;

// Gives each test fresh data and runtime folders, so logs, settings and the instance lock of one
// test cannot reach another. Expected texts are taken from the source catalogs, so rewording a
// message there needs no change here.
class EntryPoint : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "run");
        options.setEnv["XDG_DATA_HOME"] = (dir.path() / "data").string();
        options.setEnv["XDG_RUNTIME_DIR"] = (dir.path() / "run").string();
    }

    // With the error code a missing folder gives an empty list instead of an exception, which lets
    // tests assert that a mode wrote no log.
    std::vector<std::filesystem::path> logFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (auto& e :
             std::filesystem::directory_iterator(dir.path() / "data/vellantro/logs", ec)) {
            files.push_back(e.path());
        }
        return files;
    }

    // Options for a host process: its own network namespace (the host binds fixed
    // ports), the test run's display and audio server.
    ProcessOptions hostOptions() const {
        // Works on a copy, so plain runs with `options` stay outside the isolated network. Both
        // use the same runtime folder, and that is how a --shutdown run finds the host.
        ProcessOptions o = options;
        o.isolatedNetwork = true;
        // The software GL driver keeps a few bytes to the end of the process; in
        // sanitizer builds that would turn the host's exit status into a leak report.
        o.setEnv["ASAN_OPTIONS"] = "detect_leaks=0";
        return o;
    }

    // Hosts open a window and bind fixed ports: they need a display and a network
    // namespace of their own.
    bool canRunHosts() const {
        return std::getenv("DISPLAY") != nullptr && testing::networkIsolationAvailable();
    }

    // Waits until a started host has written "host running".
    bool waitForHostRunning(std::size_t hosts = 1) const {
        // Polls for at least 20 seconds (2000 rounds of 10 ms). It counts log files, not live
        // processes: the log of a host that has ended still counts, so a test that starts another
        // host must ask for a higher number.
        for (int i = 0; i < 2000; ++i) {
            std::size_t running = 0;
            for (const auto& f : logFiles()) {
                std::ifstream in(f);
                std::stringstream s;
                s << in.rdbuf();
                running += s.str().find("host running") != std::string::npos;
            }
            if (running >= hosts) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testing::TempDir dir;
    ProcessOptions options;
    core::LocaleCatalog en = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en");
    core::LocaleCatalog tr = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "tr");
};

// An unknown argument wins over the modes: with "--shutdown" or "--selftest" beside it the run
// still ends with 2. The locale applies wherever it stands, so "--wait=1" is reported in Turkish
// although "--locale=tr" comes after it.
TEST_F(EntryPoint, UnknownArgumentNamesTheFirstInTheLastValidLocale) {
    struct Case {
        std::vector<std::string> args;
        const core::LocaleCatalog* catalog;
        std::string argument;
    };
    const Case cases[] = {
        {{"--bogus"}, &en, "--bogus"},
        {{"--bogus", "--other"}, &en, "--bogus"},
        {{"--locale=de"}, &en, "--locale=de"},
        {{"--locale=EN"}, &en, "--locale=EN"},
        {{"--locale="}, &en, "--locale="},
        {{"--locale"}, &en, "--locale"},
        {{"--wait=1", "--locale=tr"}, &tr, "--wait=1"},
        {{"--locale=tr", "--selftest", "--x\xC3\xA7"}, &tr, "--x\xC3\xA7"},
        {{"--shutdown", "--bogus"}, &en, "--bogus"},
    };
    for (const Case& c : cases) {
        auto r = runProcess(kExe, c.args, options);
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.catalog->format(core::MessageKey::cli_unknown_argument,
                                           {{"argument", c.argument}}) +
                             "\n" + c.catalog->text(core::MessageKey::cli_usage_hint) + "\n");
    }
    EXPECT_TRUE(logFiles().empty());
}

TEST_F(EntryPoint, SelfTestPrintsItsLine) {
    auto r = runProcess(kExe, {"--selftest"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // No part of the pattern but the last character can match a newline, so the output must be a
    // single line with the version before the libpulse version.
    std::regex line("^" + std::string("[^\n]*0\\.1\\.0[^\n]*libpulse [0-9][^\n]*\n$"));
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    EXPECT_NE(r.out.find(en.text(core::MessageKey::value_yes)), std::string::npos);
    auto t = runProcess(kExe, {"--locale=tr", "--selftest", "--first-run"}, options);
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_NE(t.out.find(tr.text(core::MessageKey::value_yes)), std::string::npos);
}

TEST_F(EntryPoint, SelfTestFailsWithoutAnAudioServer) {
    ProcessOptions o = options;
    // Nothing creates this socket in the fresh temporary folder, so the connection has to fail.
    o.setEnv["PULSE_SERVER"] = "unix:" + (dir.path() / "no-server").string();
    auto r = runProcess(kExe, {"--selftest"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.ends_with(" " + en.text(core::MessageKey::value_no) + "\n")) << r.out;
}

TEST_F(EntryPoint, PrecedenceShutdownBeforeSelfTestAndImport) {
    // No host uses this runtime folder, so the shutdown succeeds at once. The empty output shows
    // that the self-test did not run, although it was named first.
    auto r = runProcess(kExe, {"--selftest", "--shutdown"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto s = runProcess(kExe, {"--shutdown", "--import=x.wav"}, options);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.out, "");
}

// The byte FF occurs nowhere in valid UTF-8. The bad import stops the run before the self-test
// prints its line, even though --selftest comes first.
TEST_F(EntryPoint, InvalidUtf8ImportEndsWithThreeAndNoOutput) {
    auto r = runProcess(kExe, {"--selftest", "--import=\xFF.wav"}, options);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(EntryPoint, HelpAndVersionPrintInTheChosenLanguage) {
    for (const core::LocaleCatalog* catalog : {&en, &tr}) {
        // The two addresses tell which catalog is in use. The locale is given before --help but
        // after --version, so both orders are covered.
        const std::string locale = catalog == &en ? "--locale=en" : "--locale=tr";
        auto help = runProcess(kExe, {locale, "--help"}, options);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out, catalog->text(core::MessageKey::cli_usage) + "\n");
        EXPECT_EQ(help.err, "");
        auto version = runProcess(kExe, {"--version", locale}, options);
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, "Vellantro 0.1.0\n");
    }
    EXPECT_TRUE(logFiles().empty());
}

TEST_F(EntryPoint, WithoutALocaleTheSavedLanguageSpeaks) {
    const auto settings = dir.path() / "data/vellantro/config/studio.settings";
    std::filesystem::create_directories(settings.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child process reads it.
    std::ofstream(settings) << "4 1 \"tr\" 0 0 0\n";
    auto saved = runProcess(kExe, {"--help"}, options);
    EXPECT_EQ(saved.out, tr.text(core::MessageKey::cli_usage) + "\n");
    // A locale on the command line overrides the saved one.
    auto chosen = runProcess(kExe, {"--help", "--locale=en"}, options);
    EXPECT_EQ(chosen.out, en.text(core::MessageKey::cli_usage) + "\n");
    // Only reading: the file is as it was.
    std::ifstream in(settings);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "4 1 \"tr\" 0 0 0");
}

TEST_F(EntryPoint, ABrokenOrMissingCatalogIsReportedAndEnglishCarriesOn) {
    // A copy of the executable beside a locale folder whose Turkish catalog is damaged,
    // and one beside no catalogs at all.
    const auto broken = dir.path() / "broken";
    std::filesystem::create_directories(broken / "locales");
    // A link is enough: the catalogs are expected beside the path the program was started by, not
    // beside the link's target.
    std::filesystem::create_symlink(kExe, broken / "vellantro");
    std::filesystem::copy_file(std::filesystem::path(VELLANTRO_SOURCE_LOCALES) / "en.json",
                               broken / "locales/en.json");
    // The object is cut off after its first entry, which makes the JSON malformed.
    std::ofstream(broken / "locales/tr.json") << "{\"app.name\": \"Vellantro\",";
    const std::string usage = en.text(core::MessageKey::cli_usage) + "\n";
    auto r = runProcess(broken / "vellantro", {"--locale=tr", "--help"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, usage);
    // The failure goes to standard error in English, while standard output holds the usage text
    // and nothing else.
    EXPECT_EQ(r.err, en.format(core::MessageKey::cli_catalog_failed,
                               {{"language", "tr"}, {"reason", "malformed locale JSON"}}) +
                         "\n");

    const auto alone = dir.path() / "alone";
    std::filesystem::create_directories(alone);
    std::filesystem::create_symlink(kExe, alone / "vellantro");
    // The English usage must appear even with no catalog on disk, so that text cannot depend on
    // the locale folder.
    auto missing = runProcess(alone / "vellantro", {"--help"}, options);
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.out, usage);
    EXPECT_NE(missing.err.find("\"en\""), std::string::npos) << missing.err;
    auto bogus = runProcess(alone / "vellantro", {"--bogus"}, options);
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_NE(bogus.err.find("--bogus"), std::string::npos);
}

TEST_F(EntryPoint, RelativeExecutableNameResolvesAgainstWorkingDirectory) {
    ProcessOptions o = options;
    // For an executable at /a/bin/vellantro the child works in /a and gets the name
    // "bin/vellantro", which leads to the file from that folder and not from the test's own.
    o.workingDirectory = kExe.parent_path().parent_path();
    const std::string relative = (kExe.parent_path().filename() / kExe.filename()).string();
    auto r = runProcess(kExe, {"--selftest"}, o, relative);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(EntryPoint, LogPathPrintsNewFileWithOneRecord) {
    auto r = runProcess(kExe, {"--log-path", "--locale=tr"}, options);
    ASSERT_EQ(r.exitCode, 0);
    auto files = logFiles();
    // Must hold before files[0] is used below.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(r.out,
              tr.format(core::MessageKey::cli_log_path, {{"path", files[0].string()}}) + "\n");
    std::ifstream in(files[0]);
    std::string line, rest;
    std::getline(in, line);
    EXPECT_TRUE(line.ends_with("] [INFO] " + tr.text(core::MessageKey::log_application_started)));
    // A second line would mean that this mode logged more than its start.
    EXPECT_FALSE(std::getline(in, rest));
}

TEST_F(EntryPoint, HostStopsOnShutdownWait) {
    if (!canRunHosts()) {
        GTEST_SKIP() << "needs a display and network namespaces";
    }
    // The request may be sent only once the host is running; an earlier one could find no host and
    // return 0 without stopping anything.
    BackgroundProcess host(kExe, {}, hostOptions());
    ASSERT_TRUE(waitForHostRunning());
    // No arguments: the log-path line comes first.
    EXPECT_TRUE(host.stdoutSoFar().ends_with(".log\n")) << host.stdoutSoFar();
    auto r = runProcess(kExe, {"--shutdown", "--wait"}, options);
    EXPECT_EQ(r.exitCode, 0);
    // The 0 above says that no holder is left; this one says that the host ended in an orderly
    // way.
    EXPECT_EQ(host.waitFor(std::chrono::seconds(5)), 0);
    EXPECT_EQ(runProcess(kExe, {"--shutdown"}, options).exitCode, 0);  // nobody left
}

TEST_F(EntryPoint, ShutdownWithoutWaitReportsStillRunning) {
    if (!canRunHosts()) {
        GTEST_SKIP() << "needs a display and network namespaces";
    }
    BackgroundProcess host(kExe, {"--autostart"}, hostOptions());
    ASSERT_TRUE(waitForHostRunning());
    EXPECT_EQ(host.stdoutSoFar(), "");  // any argument suppresses the log-path line
    auto r = runProcess(kExe, {"--shutdown"}, options);
    // 4 means the request was made but the holder was still there. The host must nevertheless act
    // on it and end with 0.
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(host.waitFor(std::chrono::seconds(5)), 0);
}

TEST_F(EntryPoint, ASecondStartSaysSoAndBringsTheRunningWindowForward) {
    if (!canRunHosts()) {
        GTEST_SKIP() << "needs a display and network namespaces";
    }
    BackgroundProcess first(kExe, {"--autostart"}, hostOptions());
    ASSERT_TRUE(waitForHostRunning(1));
    // This start has a network namespace of its own, so a clash over the fixed ports cannot be
    // what turns it away; the shared runtime folder is what the two have in common.
    auto second = runProcess(kExe, {"--autostart", "--locale=tr"}, hostOptions());
    EXPECT_EQ(second.exitCode, 9);
    EXPECT_EQ(second.err, tr.text(core::MessageKey::cli_already_running) + "\n");
    // The running host takes the request on its next frame and says so in its log.
    bool raised = false;
    // The log is polled because the message appears some time after the second start has already
    // ended.
    for (int i = 0; i < 2000 && !raised; ++i) {
        for (const auto& f : logFiles()) {
            std::ifstream in(f);
            std::stringstream text;
            text << in.rdbuf();
            raised = raised || text.str().find("brought the window forward") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(first.running());

    first.kill();  // dies holding the lock
    // The holder is gone: nothing holds the lock, so the request finds no host, and a
    // new start runs.
    EXPECT_EQ(runProcess(kExe, {"--shutdown", "--wait"}, options).exitCode, 0);
    BackgroundProcess again(kExe, {"--autostart"}, hostOptions());
    // Two, because the killed host's log still contains "host running"; waiting for one would
    // return before the new host is up.
    ASSERT_TRUE(waitForHostRunning(2));
    EXPECT_EQ(runProcess(kExe, {"--shutdown", "--wait"}, options).exitCode, 0);
    EXPECT_EQ(again.waitFor(std::chrono::seconds(5)), 0);
}

TEST_F(EntryPoint, CrashedHolderIsReportedStopped) {
    if (!canRunHosts()) {
        GTEST_SKIP() << "needs a display and network namespaces";
    }
    BackgroundProcess host(kExe, {"--autostart"}, hostOptions());
    ASSERT_TRUE(waitForHostRunning());
    // Freeze it, ask with a wait, and kill it while the request waits.
    ::kill(static_cast<pid_t>(host.pid()), SIGSTOP);
    // runProcess blocks until the request ends, so the kill has to come from another thread. The
    // 300 ms give the request time to begin waiting.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        host.kill();
    });
    auto r = runProcess(kExe, {"--shutdown", "--wait"}, options);
    // The thread uses `host` by reference, and destroying an unjoined std::thread would terminate
    // the test program.
    killer.join();
    // The frozen host could not answer, so 0 shows that the holder's death alone counts as
    // stopped.
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace vellantro
