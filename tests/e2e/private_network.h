// Moves the calling test process into a network namespace of its own, with only
// loopback up. Every child it starts afterwards (host, phonesim) shares that namespace,
// so fixed ports never clash and no traffic leaves; the namespace ends with the
// process. Call from the test's main thread before any other thread exists.
#pragma once

#include <string>

namespace vellantro::e2e {

// Empty on success, otherwise why the namespace could not be made (a reason to skip).
std::string enterPrivateNetwork();

}  // namespace vellantro::e2e
