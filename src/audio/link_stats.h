// The phone link's health as the receive pipeline sees it, published by the pump and
// render threads through relaxed atomics and read by the studio at any time: reading
// never blocks or slows the audio path.
#pragma once

#include <atomic>
#include <cstdint>

namespace vellantro::audio {

// One reading. Fields come from two threads and may be a few milliseconds apart.
struct LinkStats {
    std::uint64_t datagramsReceived = 0;  // timed datagrams pushed since the host started
    std::uint64_t datagramsLost = 0;      // missing from the sequence (concealed or not)
    double recentLossPercent = 0.0;       // over about the last 1000 datagrams (10 s)
    double jitterP95Ms = 0.0;             // 95th percentile of lateness, last 10 s
    double fillMs = 0.0;                  // buffered now (smoothed)
    double targetMs = 0.0;                // the fill the drift loop steers to
    double driftPpm = 0.0;                // the phone's clock against the device: + fast
    double concealedMs = 0.0;             // stand-in audio for lost datagrams, total
    double underrunMs = 0.0;              // stand-in audio while the buffer was dry, total
    double trimmedMs = 0.0;               // quiet audio dropped to bring the delay down
    double delayMs = 0.0;                 // phone to cable estimate: lateness + buffer + period
    std::uint64_t discontinuities = 0;    // gaps too long to conceal, restarts
};

// The pipeline's writer side: each field has exactly one writing thread.
class LinkStatsBoard {
  public:
    LinkStats read() const;

    // Pump thread.
    void publishArrivals(std::uint64_t received, std::uint64_t lost, double recentLossPercent,
                         double jitterP95Ms, double concealedMs, std::uint64_t discontinuities);
    void publishTarget(double targetMs) { store(targetMs_, targetMs); }
    // Render thread.
    void publishPlayout(double fillMs, double driftPpm, double underrunMs, double trimmedMs,
                        double delayMs);

    void clear();

  private:
    static void store(std::atomic<double>& field, double value) {
        field.store(value, std::memory_order_relaxed);
    }

    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<double> recentLossPercent_{0.0};
    std::atomic<double> jitterP95Ms_{0.0};
    std::atomic<double> concealedMs_{0.0};
    std::atomic<std::uint64_t> discontinuities_{0};
    std::atomic<double> targetMs_{0.0};
    std::atomic<double> fillMs_{0.0};
    std::atomic<double> driftPpm_{0.0};
    std::atomic<double> underrunMs_{0.0};
    std::atomic<double> trimmedMs_{0.0};
    std::atomic<double> delayMs_{0.0};
};

}  // namespace vellantro::audio
