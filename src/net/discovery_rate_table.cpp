// Per-asker reply rate limit (discovery thread).
#include "net/discovery_rate_table.h"

namespace vellantro::net {

// Decides whether one more reply may go out: first the interval since this address was last
// answered, then the budget shared by all addresses. State for the asker changes only when both
// pass, so a refused question doesn't lengthen its wait.
bool DiscoveryRateTable::allow(std::uint32_t address, std::uint64_t nowMs) {
    Entry* known = nullptr;
    for (Entry& e : entries_) {
        if (e.used && e.address == address) {
            if (nowMs - e.lastReplyMs < kMinIntervalMs) {
                return false;
            }
            known = &e;
            break;
        }
    }
    if (nowMs - windowStartMs_ >= kWindowMs || nowMs < windowStartMs_) {
        windowStartMs_ = nowMs;
        repliesInWindow_ = 0;
    }
    if (repliesInWindow_ >= kMaxRepliesPerWindow) {
        return false;
    }
    ++repliesInWindow_;
    if (known != nullptr) {
        known->lastReplyMs = nowMs;
        return true;
    }
    Entry* slot = nullptr;
    for (Entry& e : entries_) {
        if (!e.used) {
            slot = &e;
            break;
        }
        // Reached only while no free entry has turned up; the smallest lastReplyMs seen so far is
        // the one to replace.
        if (slot == nullptr || e.lastReplyMs < slot->lastReplyMs) {
            slot = &e;
        }
    }
    *slot = Entry{address, nowMs, true};
    return true;
}

}  // namespace vellantro::net
