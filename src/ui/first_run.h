// The first-run marker ("first-run.json" in the per-user folder) and the three-step
// setup guide the studio shows until the marker exists. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/message_key.h"

namespace vellantro::ui {

// The per-user data folder joined with "first-run.json". Raises like userDataFolder.
std::filesystem::path firstRunMarkerPath();

// True unless `path` names an existing regular file; errors count as missing.
bool firstRunNeeded(const std::filesystem::path& path) noexcept;

// Writes the marker atomically; false on any file-system failure, leaving no temporary
// file behind and any existing marker untouched.
bool writeFirstRunMarker(const std::filesystem::path& path) noexcept;

// The guide's step machine: 0 choose input, 1 cable, 2 pairing, 3 done.
class FirstRunSteps {
  public:
    void setInputReady(bool ready) { inputReady_ = ready; }
    void setCableReady(bool ready) { cableReady_ = ready; }
    void setPairingReady(bool ready) { pairingReady_ = ready; }

    bool canAdvance() const;
    bool advance();
    bool back();
    bool isDone() const { return step_ == 3; }
    core::MessageKey stepText() const;
    // Why Next is not available on this step (firstrun.blocked_*); meaningful while
    // canAdvance() is false.
    core::MessageKey blockedText() const;
    std::uint8_t step() const { return step_; }

  private:
    std::uint8_t step_ = 0;
    bool inputReady_ = false;
    bool cableReady_ = false;
    bool pairingReady_ = false;
};

}  // namespace vellantro::ui
