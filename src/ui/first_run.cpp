/*
 * Tests for and writes the marker file that ends first-run setup, and steps the setup guide
 * through its stages. firstRunMarkerPath gives the path that firstRunNeeded and
 * writeFirstRunMarker can take. FirstRunSteps keeps a step number and three ready flags:
 * canAdvance picks the flag for the current step, advance obeys it, and the two text methods
 * choose their message from the same number. The class does not touch the disk, so reaching the
 * last step does not itself write the marker.
 */
#include "ui/first_run.h"

#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/user_data_folder.h"

namespace vellantro::ui {

namespace {

constexpr std::string_view kMarkerContent = "{\"first_run_complete\":true,\"release\":\"0.1.0\"}\n";
static_assert(kMarkerContent.size() == 46, "the marker is exactly 46 bytes");

}  // namespace

std::filesystem::path firstRunMarkerPath() {
    return platform::userDataFolder() / "first-run.json";
}

bool firstRunNeeded(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    return !std::filesystem::is_regular_file(path, ec);
}

bool writeFirstRunMarker(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ec;
        if (path.has_parent_path()) {
            // A folder that already exists is no error here, so later writes pass this check too.
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) {
                return false;
            }
        }
        return platform::writeFileAtomically(path, kMarkerContent);
    } catch (...) {
        // Path building can allocate; running out of memory is a failed write here.
        return false;
    }
}

bool FirstRunSteps::canAdvance() const {
    switch (step_) {
        case 0:
            return inputReady_;
        case 1:
            return cableReady_;
        case 2:
            return pairingReady_;
        default:
            return true;
    }
}

bool FirstRunSteps::advance() {
    // canAdvance is true on the last step, so the step_ >= 3 test is what stops the count; at 4,
    // isDone would turn false again.
    if (step_ >= 3 || !canAdvance()) {
        return false;
    }
    ++step_;
    return true;
}

bool FirstRunSteps::back() {
    // Step 3 is final: once done, the guide cannot be walked back.
    if (step_ == 1 || step_ == 2) {
        --step_;
        return true;
    }
    return false;
}

core::MessageKey FirstRunSteps::stepText() const {
    switch (step_) {
        case 0:
            return core::MessageKey::firstrun_step_input;
        case 1:
            return core::MessageKey::firstrun_step_cable;
        case 2:
            return core::MessageKey::firstrun_step_pairing;
        default:
            return core::MessageKey::firstrun_done;
    }
}

core::MessageKey FirstRunSteps::blockedText() const {
    switch (step_) {
        case 0:
            return core::MessageKey::firstrun_blocked_input;
        case 1:
            return core::MessageKey::firstrun_blocked_cable;
        default:
            return core::MessageKey::firstrun_blocked_pairing;
    }
}

}  // namespace vellantro::ui
