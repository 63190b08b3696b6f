// One reply per asker per 250 ms, shared by the discovery query and the DNS answer, over
// a table of the 16 most recent askers, and at most 50 replies a second in all: askers
// that rotate their addresses (more than the table holds) cannot turn the responder
// into a reflector. Discovery thread only; time is passed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellantro::net {

class DiscoveryRateTable {
  public:
    static constexpr std::size_t kEntries = 16;
    static constexpr std::uint64_t kMinIntervalMs = 250;
    static constexpr std::uint32_t kMaxRepliesPerWindow = 50;
    static constexpr std::uint64_t kWindowMs = 1000;

    // True (and the time recorded) when `address` may be answered at `nowMs`. A new
    // asker takes a free entry, or the one whose last reply is oldest. Replies beyond the
    // window's budget are refused whoever asks.
    bool allow(std::uint32_t address, std::uint64_t nowMs);

  private:
    struct Entry {
        std::uint32_t address = 0;
        std::uint64_t lastReplyMs = 0;
        bool used = false;
    };
    std::array<Entry, kEntries> entries_{};
    std::uint64_t windowStartMs_ = 0;
    std::uint32_t repliesInWindow_ = 0;
};

}  // namespace vellantro::net
