/*
 * Gives a test a fresh folder and a temporary change to one environment variable, each undone by a
 * destructor. The folder name joins a random number with a process-wide serial. Removal passes an
 * error code instead of throwing, because it runs inside a destructor.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vellantro::testing {

TempDir::TempDir() {
    std::random_device rd;
    static std::atomic<unsigned> serial{0};
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vellantro-test-" + std::to_string(rd()) + "-" +
                                 std::to_string(serial.fetch_add(1)));
        std::error_code ec;
        // An existing folder makes create_directory return false, so only a folder made by this
        // very call is taken; otherwise the next attempt draws a new name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("TempDir: cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The test command keeps a failed test's files (its host logs, its audio server's
    // log) as evidence; it removes the whole run folder when everything passed.
    if (::testing::Test::HasFailure() && getEnvironment("VELLANTRO_KEEP_FAILED_TEST_FILES")) {
        std::fprintf(stderr, "kept the failed test's folder %s\n", path_.string().c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// name_ is declared before old_, so the lookup runs on the stored name after the parameter was
// moved from.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(getEnvironment(name_)) {
    setEnvironment(name_, value);
}

ScopedEnv::~ScopedEnv() {
    setEnvironment(name_, old_);
}

}  // namespace vellantro::testing
