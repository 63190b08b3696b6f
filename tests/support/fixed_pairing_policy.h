// A pairing policy that answers every phone at once with the same decision, for tests
// whose subject is not pairing (the real authority's question needs a person).
#pragma once

#include <atomic>
#include <optional>

#include "net/pairing_policy.h"

namespace vellantro::testing {

class FixedPairingPolicy final : public net::PairingPolicy {
  public:
    explicit FixedPairingPolicy(bool approve) : approve_(approve) {}

    net::PairingDecision decide(const net::Hello&) override {
        net::PairingDecision d;
        d.code = static_cast<std::uint8_t>(approve_ ? net::PairingCode::Approved
                                                    : net::PairingCode::RejectedByUser);
        d.allowed = approve_ ? 1 : 0;
        return d;
    }
    std::optional<net::PairingDecision> answerFor(std::string_view) override {
        return std::nullopt;
    }
    bool stillAllowed(std::string_view) override { return approve_; }
    void cancelQuestions() override {}
    void resumeQuestions() override {}

  private:
    const bool approve_;
};

}  // namespace vellantro::testing
