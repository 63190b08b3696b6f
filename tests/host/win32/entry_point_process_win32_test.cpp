// vellantro.exe as a real child process on Windows: the wide-argument entry, the exact
// output bytes of its modes, and remote shutdown of a running host, including a host
// that was killed while a request waited on its instance mutex.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/locale_catalog.h"
#include "platform/utf8.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace vellantro {
namespace {

const std::filesystem::path kExe = VELLANTRO_EXE_PATH;
constexpr DWORD kProcessTimeoutMs = 30000;
constexpr int kExitKilled = 99;

HANDLE inheritableFile(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One child with its standard output and error in files of `folder`.
class Child {
  public:
    Child(const std::vector<std::wstring>& args, const std::filesystem::path& folder, int serial)
        : outPath_(folder / ("out" + std::to_string(serial))),
          errPath_(folder / ("err" + std::to_string(serial))) {
        std::wstring commandLine = L"\"" + kExe.wstring() + L"\"";
        for (const std::wstring& a : args) {
            commandLine += L" " + a;
        }
        HANDLE out = inheritableFile(outPath_);
        HANDLE err = inheritableFile(errPath_);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
        started_ = CreateProcessW(kExe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &si, &pi_) != 0;
        CloseHandle(out);
        CloseHandle(err);
    }
    ~Child() {
        if (started_) {
            if (!waitFor(0)) {
                kill();
            }
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    std::optional<DWORD> waitFor(DWORD ms) {
        if (!started_ || WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    // Freezes the child's main thread (the host's main loop).
    bool suspend() { return SuspendThread(pi_.hThread) != static_cast<DWORD>(-1); }
    // Ends the child at once, without its stop sequence, as a crash would.
    void kill() {
        TerminateProcess(pi_.hProcess, kExitKilled);
        WaitForSingleObject(pi_.hProcess, kProcessTimeoutMs);
    }
    std::string out() const { return testing::readFile(outPath_); }
    std::string err() const { return testing::readFile(errPath_); }

  private:
    std::filesystem::path outPath_, errPath_;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

struct ChildRun {
    std::optional<DWORD> exitCode;
    std::string out, err;
};

class Win32EntryPoint : public ::testing::Test {
  protected:
    ChildRun run(const std::vector<std::wstring>& args) {
        Child child(args, dir.path(), ++serial);
        EXPECT_TRUE(child.started());
        ChildRun r;
        r.exitCode = child.waitFor(kProcessTimeoutMs);
        r.out = child.out();
        r.err = child.err();
        return r;
    }
    std::unique_ptr<Child> start(const std::vector<std::wstring>& args) {
        auto child = std::make_unique<Child>(args, dir.path(), ++serial);
        EXPECT_TRUE(child->started());
        return child;
    }

    std::vector<std::filesystem::path> logFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(data / "Vellantro" / "logs", ec)) {
            files.push_back(e.path());
        }
        return files;
    }
    // The log of the host with this process id (its name ends in "-<pid>.log").
    std::string logOf(const Child& host) const {
        std::string suffix = "-";
        suffix += std::to_string(host.pid());
        suffix += ".log";
        for (const auto& f : logFiles()) {
            if (f.filename().string().ends_with(suffix)) {
                return testing::readFile(f);
            }
        }
        return {};
    }
    // Waits until `hosts` started hosts have written "host running".
    bool waitForHostsRunning(std::size_t hosts) const {
        for (int i = 0; i < 1000; ++i) {
            std::size_t running = 0;
            for (const auto& f : logFiles()) {
                running += testing::readFile(f).find("host running") != std::string::npos;
            }
            if (running >= hosts) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testing::TempDir dir;
    std::filesystem::path data = dir.path() / "data";
    testing::ScopedDataHome home{data};
    core::LocaleCatalog en = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en");
    int serial = 0;
};

TEST_F(Win32EntryPoint, ModesPrintExactBytes) {
    ChildRun self = run({L"--selftest"});
    EXPECT_EQ(self.exitCode, 0u);
    EXPECT_EQ(self.out, en.format(core::MessageKey::cli_self_test,
                                  {{"version", "0.1.0"},
                                   {"audio", "WASAPI"},
                                   {"selftest", en.text(core::MessageKey::value_yes)}}) +
                            "\n");
    EXPECT_EQ(self.err, "");

    // A wide argument reaches the message as UTF-8, unchanged.
    ChildRun bogus = run({L"--x\u00e7\u011f"});
    EXPECT_EQ(bogus.exitCode, 2u);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, en.format(core::MessageKey::cli_unknown_argument,
                                   {{"argument", "--x\xC3\xA7\xC4\x9F"}}) +
                             "\n" + en.text(core::MessageKey::cli_usage_hint) + "\n");

    ChildRun help = run({L"--help"});
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_EQ(help.out, en.text(core::MessageKey::cli_usage) + "\n");
    ChildRun version = run({L"--version"});
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.out, "Vellantro 0.1.0\n");

    ChildRun none = run({L"--shutdown"});
    EXPECT_EQ(none.exitCode, 0u);
    EXPECT_EQ(none.out + none.err, "");
    EXPECT_TRUE(logFiles().empty());
}

TEST_F(Win32EntryPoint, ArgumentThatIsNotUtf16EndsWithThreeAndNoOutput) {
    for (const wchar_t* arg : {L"--import=a\xD800.wav", L"--x\xDC00"}) {
        ChildRun r = run({arg});
        EXPECT_EQ(r.exitCode, 3u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Win32EntryPoint, ShutdownStopsARunningHost) {
    auto host = start({});
    ASSERT_TRUE(waitForHostsRunning(1));

    ChildRun noWait = run({L"--shutdown"});
    EXPECT_EQ(noWait.exitCode, 4u);  // asked, but no time to see it stop
    EXPECT_EQ(host->waitFor(kProcessTimeoutMs), 0u);

    auto again = start({});
    ASSERT_TRUE(waitForHostsRunning(2));
    ChildRun wait = run({L"--shutdown", L"--wait"});
    EXPECT_EQ(wait.exitCode, 0u);
    // The waiting request returned after the host released the mutex, at its very end.
    EXPECT_EQ(again->waitFor(kProcessTimeoutMs), 0u);
    EXPECT_EQ(run({L"--shutdown", L"--wait"}).exitCode, 0u);  // nobody left
}

TEST_F(Win32EntryPoint, ASecondStartSaysSoAndBringsTheRunningWindowForward) {
    auto host = start({});
    ASSERT_TRUE(waitForHostsRunning(1));
    ChildRun second = run({L"--autostart"});
    EXPECT_EQ(second.exitCode, 9u);
    EXPECT_EQ(second.err, en.text(core::MessageKey::cli_already_running) + "\n");
    bool raised = false;
    for (int i = 0; i < 2000 && !raised; ++i) {
        raised = logOf(*host).find("brought the window forward") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(run({L"--shutdown", L"--wait"}).exitCode, 0u);
    EXPECT_EQ(host->waitFor(kProcessTimeoutMs), 0u);
}

// A second host is refused (see above); that every host polls the same event is shown
// with two guards in one process (instance_guard_win32_test).
TEST_F(Win32EntryPoint, WaitingRequestReturnsAfterTheHostHasStopped) {
    auto host = start({});
    ASSERT_TRUE(waitForHostsRunning(1));

    EXPECT_EQ(run({L"--shutdown", L"--wait"}).exitCode, 0u);
    // The mutex is released only after the host has left its loop and stopped.
    EXPECT_NE(logOf(*host).find("host stopping"), std::string::npos);
    EXPECT_EQ(host->waitFor(kProcessTimeoutMs), 0u);
}

TEST_F(Win32EntryPoint, HolderKilledDuringTheWaitCountsAsStopped) {
    auto holder = start({});
    ASSERT_TRUE(waitForHostsRunning(1));
    // Freeze its main loop so it cannot answer, ask with a wait, then kill it: the
    // waiting request sees the mutex abandoned.
    ASSERT_TRUE(holder->suspend());
    auto request = start({L"--shutdown", L"--wait"});
    EXPECT_EQ(request->waitFor(300), std::nullopt);  // still waiting on the mutex
    holder->kill();
    EXPECT_EQ(request->waitFor(kProcessTimeoutMs), 0u);
}

}  // namespace
}  // namespace vellantro
