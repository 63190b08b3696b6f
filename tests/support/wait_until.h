// Waiting for a condition another thread or process brings about, instead of sleeping a
// fixed time. Tests only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vellantro::testing {

// Polls `condition` every millisecond until it holds (true) or `bound` has passed (false).
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vellantro::testing
