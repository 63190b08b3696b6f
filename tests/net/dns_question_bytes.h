// A malformed DNS question for the discovery tests: the service name spelled as three
// separate labels, which the responder must not take for its own question.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellantro::net {

// Id 1, one PTR question for "_vellantro" "_tcp" "local" as three labels.
inline std::vector<std::uint8_t> threeLabelServiceQuestion() {
    std::vector<std::uint8_t> q = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const std::string_view label : {"_vellantro", "_tcp", "local"}) {
        q.push_back(static_cast<std::uint8_t>(label.size()));
        q.insert(q.end(), label.begin(), label.end());
    }
    q.insert(q.end(), {0, 0, 12, 0, 1});
    return q;
}

}  // namespace vellantro::net
