// Drives one page of a headless Chromium through its DevTools protocol on loopback: the
// browser is started with --remote-debugging-port=0, writes the port it took into its
// profile, and this client evaluates JavaScript in the first page it lists (to press
// the page's buttons, read its text, reload it). Every step is bounded. Test thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellantro::e2e {

class DevToolsPage {
  public:
    DevToolsPage();
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;

    // Waits for the browser with `profile` to open its DevTools port and attaches to its
    // page; false after `timeout`.
    bool attach(const std::filesystem::path& profile, std::chrono::milliseconds timeout);

    // The value of `expression` as JSON text ("true", "\"Streaming\""), or nullopt when
    // the page did not answer in time.
    std::optional<std::string> evaluate(const std::string& expression);
    // The same for an expression whose value is a string, unquoted.
    std::optional<std::string> evaluateText(const std::string& expression);
    // Shows the page as a phone of `width` by `height` CSS pixels would and writes what
    // it shows to `png`; false when that failed.
    bool screenshot(int width, int height, const std::filesystem::path& png);

  private:
    // One protocol command; its reply, or nullopt when none came in time.
    std::optional<std::string> command(const std::string& method, const std::string& params);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellantro::e2e
