// Debian's Chromium as the tests run it: headless, a profile of the test's own, a fake
// microphone that plays a sound file in a loop, sound allowed without a tap, and the
// host's self-signed certificate accepted. Test thread only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellantro::testing {

// `chromium` on PATH, or nullopt.
inline std::optional<std::filesystem::path> findChromium() {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(0, colon)) / "chromium";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// The arguments before the address to open.
inline std::vector<std::string> headlessChromiumArgs(const std::filesystem::path& profile,
                                                     const std::filesystem::path& wav) {
    std::vector<std::string> args = {
        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + profile.string(), "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream", "--use-file-for-fake-audio-capture=" + wav.string(),
        "--autoplay-policy=no-user-gesture-required",
        // The host's certificate is its own, self-signed.
        "--ignore-certificate-errors"};
    if (geteuid() == 0) {
        args.push_back("--no-sandbox");
    }
    return args;
}

}  // namespace vellantro::testing
