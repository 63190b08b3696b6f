// LinkStatsBoard: relaxed stores by the pump and render threads, loads by any reader.
#include "audio/link_stats.h"

namespace vellantro::audio {

// Carries the link's figures from the threads that measure them to any reader, one relaxed atomic
// per field. Writers store whole values instead of adding to them, so a reader needs no history,
// but a reading is not a snapshot: loads that overlap a publisher can mix two updates. Relaxed
// order is enough because no field signals that other data is ready.
LinkStats LinkStatsBoard::read() const {
    constexpr auto r = std::memory_order_relaxed;
    LinkStats s;
    s.datagramsReceived = received_.load(r);
    s.datagramsLost = lost_.load(r);
    s.recentLossPercent = recentLossPercent_.load(r);
    s.jitterP95Ms = jitterP95Ms_.load(r);
    s.fillMs = fillMs_.load(r);
    s.targetMs = targetMs_.load(r);
    s.driftPpm = driftPpm_.load(r);
    s.concealedMs = concealedMs_.load(r);
    s.underrunMs = underrunMs_.load(r);
    s.trimmedMs = trimmedMs_.load(r);
    s.delayMs = delayMs_.load(r);
    s.discontinuities = discontinuities_.load(r);
    return s;
}

void LinkStatsBoard::publishArrivals(std::uint64_t received, std::uint64_t lost,
                                     double recentLossPercent, double jitterP95Ms,
                                     double concealedMs, std::uint64_t discontinuities) {
    constexpr auto r = std::memory_order_relaxed;
    received_.store(received, r);
    lost_.store(lost, r);
    store(recentLossPercent_, recentLossPercent);
    store(jitterP95Ms_, jitterP95Ms);
    store(concealedMs_, concealedMs);
    discontinuities_.store(discontinuities, r);
}

void LinkStatsBoard::publishPlayout(double fillMs, double driftPpm, double underrunMs,
                                    double trimmedMs, double delayMs) {
    store(fillMs_, fillMs);
    store(driftPpm_, driftPpm);
    store(underrunMs_, underrunMs);
    store(trimmedMs_, trimmedMs);
    store(delayMs_, delayMs);
}

// Goes through the three publishers and so writes the fields of both threads; the rule of one
// writer per field holds only while neither thread is publishing.
void LinkStatsBoard::clear() {
    publishArrivals(0, 0, 0.0, 0.0, 0.0, 0);
    publishTarget(0.0);
    publishPlayout(0.0, 0.0, 0.0, 0.0, 0.0);
}

}  // namespace vellantro::audio
