// A real folder per test under the system temporary folder, removed afterwards (kept
// when the test failed and VELLANTRO_KEEP_FAILED_TEST_FILES is set), and a
// scoped environment variable to point the per-user data folder into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellantro::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) one environment variable for the scope's life.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

void setEnvironment(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> getEnvironment(const std::string& name);

// Points the per-user data folder at `folder` for the scope (XDG_DATA_HOME on Linux,
// the test override on Windows). The data folder itself is `folder`/<vendor name>.
class ScopedDataHome {
  public:
    explicit ScopedDataHome(const std::filesystem::path& folder);

  private:
    ScopedEnv env_;
};

}  // namespace vellantro::testing
