// Windows entry: wide arguments become strict UTF-8 before any mode runs; the console
// prints the catalog's UTF-8 lines as they are. Main thread.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/assembly/entry_point.h"
#include "platform/utf8.h"

namespace {

constexpr int kExitInvalidArgument = 3;

// Restores the console's code page on the way out: the console outlives the process.
class Utf8ConsoleOutput {
  public:
    Utf8ConsoleOutput() : previous_(GetConsoleOutputCP()) { SetConsoleOutputCP(CP_UTF8); }
    ~Utf8ConsoleOutput() {
        if (previous_ != 0) {
            SetConsoleOutputCP(previous_);
        }
    }
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

  private:
    UINT previous_;
};

// The running executable's full path; argv[0] may be a bare name found through PATH,
// which would not lead to the catalogs beside the executable.
std::wstring modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string toUtf8(const wchar_t* text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");
    return vellantro::platform::utf16ToUtf8(std::u16string_view(
        reinterpret_cast<const char16_t*>(text), std::char_traits<wchar_t>::length(text)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    try {
        args.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i) {
            args.push_back(toUtf8(argv[i]));
        }
        if (argc > 0) {
            std::wstring self = modulePath();
            if (!self.empty()) {
                args[0] = toUtf8(self.c_str());
            }
        }
    } catch (const std::exception&) {
        // An argument (or the executable's own path) that is not valid UTF-16 cannot be
        // named in any message: end before anything is printed.
        return kExitInvalidArgument;
    }
    std::vector<char*> argv8;
    argv8.reserve(args.size() + 1);
    for (std::string& a : args) {
        argv8.push_back(a.data());
    }
    argv8.push_back(nullptr);

    // Lines end in exactly one '\n', as on Linux: no CRLF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Utf8ConsoleOutput console;
    return vellantro::runEntryPoint(argc, argv8.data());
}
