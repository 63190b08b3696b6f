// Admits every native phone: the browser tests need a transport, not its pairing.
#pragma once

#include <optional>
#include <string_view>

#include "net/pairing_policy.h"

namespace vellantro::web {

class AdmitAllPolicy final : public net::PairingPolicy {
  public:
    net::PairingDecision decide(const net::Hello&) override {
        net::PairingDecision d;
        d.code = 0;
        d.allowed = 1;
        return d;
    }
    std::optional<net::PairingDecision> answerFor(std::string_view) override {
        return std::nullopt;
    }
    bool stillAllowed(std::string_view) override { return true; }
    void cancelQuestions() override {}
    void resumeQuestions() override {}
};

}  // namespace vellantro::web
