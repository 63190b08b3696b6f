// Drift and jitter simulator: drives one ReceivePipeline in virtual time (a phone with an
// offset clock sending 480-sample datagrams over a bursty lossy link, a 2 ms pump, a
// 10 ms render pull) for 10 virtual minutes per profile and prints one row per profile.
// Deterministic: every profile has a fixed seed and its own pipeline; profiles run on
// parallel worker threads and are printed in order.
//
//   tool_drift_sim                 the standard profiles
//   tool_drift_sim --all           every drift x jitter x loss combination
//   tool_drift_sim --drift=PCT --jitter=MS --loss=PCT [--minutes=N] [--seed=N] [--trace]
//                                  one profile; --trace adds a line per virtual second
//
// Link model for a jitter of J ms: 3 ms base delay plus a per-datagram delay drawn
// uniformly from [0, J/2]; on average every 2 s the link stalls for a time drawn from
// [J/2, J] and what was sent meanwhile arrives in one bunch at its end. Delivery is in
// order (the transport rejects datagrams that arrive out of order). Lost datagrams are
// dropped independently with the given probability.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "audio/receive_pipeline.h"
#include "net/audio_ring.h"

namespace {

using vellantro::audio::PullResult;
using vellantro::audio::ReceivePipeline;
using vellantro::net::AudioRing;

constexpr std::uint64_t kDatagramFrames = 480;
constexpr std::uint64_t kPeriodFrames = 480;
constexpr std::int64_t kPumpIntervalUs = 2000;
constexpr std::int64_t kRenderIntervalUs = 10000;
constexpr std::int64_t kRenderPhaseUs = 1000;  // render ticks fall between pump ticks
constexpr std::int64_t kBaseDelayUs = 3000;
constexpr double kMeanStallIntervalS = 2.0;
constexpr std::uint64_t kPumpBlockFrames = 4096;
constexpr double kSampleRate = 48000.0;
constexpr int kAveragePeriods = 100;  // 1 s window for the convergence test
// One datagram (10 ms): the fill read at a pull steps by whole datagrams, so with any
// clock offset it saws by 480 frames as the send and render phases beat.
constexpr double kConvergedBandFrames = 480.0;

struct Profile {
    double driftPercent;  // phone clock offset: + means the phone sends faster
    double jitterMs;
    double lossPercent;
};

struct Row {
    Profile profile;
    double convergeS = -1.0;  // -1: not converged by the end
    double meanError = 0.0;   // after convergence, signed, frames
    double maxError = 0.0;    // after convergence, largest |error|, frames
    std::uint64_t underrunFrames = 0;
    std::uint64_t underrunAfter = 0;  // after convergence
    std::uint64_t overflowFrames = 0;
    double ratioMin = 1.0;
    double ratioMax = 1.0;
    double largestStep = 0.0;
};

// splitmix64: the same sequence on every platform and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    double uniform() {  // [0, 1)
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  private:
    std::uint64_t state_;
};

// Arrival times of the phone's datagrams over the bursty link.
class Link {
  public:
    Link(const Profile& p, std::uint64_t seed) : profile_(p), random_(seed) { scheduleStall(0.0); }

    // Arrival time (µs) of a datagram sent at `sentUs`, or a negative value if it is lost.
    double arrival(double sentUs) {
        while (sentUs >= stallEndUs_) {
            scheduleStall(stallEndUs_);
        }
        const bool lost = random_.uniform() * 100.0 < profile_.lossPercent;
        const double jitterUs = profile_.jitterMs * 1000.0;
        double at = sentUs + kBaseDelayUs + random_.between(0.0, jitterUs / 2.0);
        if (sentUs >= stallStartUs_) {
            at = std::max(at, stallEndUs_);  // held back until the stall ends
        }
        at = std::max(at, lastArrivalUs_);  // in order
        if (lost) {
            return -1.0;
        }
        lastArrivalUs_ = at;
        return at;
    }

  private:
    void scheduleStall(double afterUs) {
        if (profile_.jitterMs <= 0.0) {
            stallStartUs_ = stallEndUs_ = 1e300;
            return;
        }
        const double gapUs = -std::log(1.0 - random_.uniform()) * kMeanStallIntervalS * 1e6;
        const double jitterUs = profile_.jitterMs * 1000.0;
        stallStartUs_ = afterUs + gapUs;
        stallEndUs_ = stallStartUs_ + random_.between(jitterUs / 2.0, jitterUs);
    }

    Profile profile_;
    Random random_;
    double stallStartUs_ = 0.0;
    double stallEndUs_ = 0.0;
    double lastArrivalUs_ = 0.0;
};

Row simulate(const Profile& profile, double minutes, std::uint64_t seed, bool trace) {
    AudioRing ring(AudioRing::kHostCapacityFrames);
    ReceivePipeline pipeline;
    if (pipeline.configure({}) != 0 || pipeline.reset() != 0) {
        std::fprintf(stderr, "receive pipeline could not be configured\n");
        std::exit(1);
    }
    Link link(profile, seed);

    const double sendIntervalUs =
        kDatagramFrames * 1e6 / (kSampleRate * (1.0 + profile.driftPercent / 100.0));
    const std::int64_t endUs = static_cast<std::int64_t>(minutes * 60e6);
    const std::uint64_t periods = static_cast<std::uint64_t>(endUs / kRenderIntervalUs);

    std::deque<double> inFlight;  // arrival times, ascending
    std::uint64_t nextDatagram = 0;
    std::uint64_t ringDrops = 0;
    std::vector<std::int16_t> datagram(kDatagramFrames, 1000);
    std::vector<std::int16_t> block(kPumpBlockFrames);
    std::vector<std::int16_t> out(kPeriodFrames);

    std::vector<double> error(periods);
    std::vector<std::uint64_t> underrun(periods);
    Row row{profile};
    double previousRatio = 1.0;
    std::uint64_t period = 0;
    std::int64_t nextRenderUs = kRenderPhaseUs;

    for (std::int64_t now = 0; now < endUs; now += kPumpIntervalUs) {
        // The phone sends everything due by now; the link decides when it lands.
        while (nextDatagram * sendIntervalUs <= static_cast<double>(now)) {
            const double at = link.arrival(nextDatagram * sendIntervalUs);
            if (at >= 0.0) {
                inFlight.push_back(at);
            }
            ++nextDatagram;
        }
        // Network thread: datagrams that have arrived go into the ring.
        while (!inFlight.empty() && inFlight.front() <= static_cast<double>(now)) {
            ringDrops += kDatagramFrames - ring.write(datagram.data(), kDatagramFrames);
            inFlight.pop_front();
        }
        // Pump: 4096-sample blocks while they come back full.
        for (;;) {
            const std::uint64_t got = ring.read(block.data(), kPumpBlockFrames);
            if (got == 0) {
                break;
            }
            pipeline.push(block.data(), got);
            if (got < kPumpBlockFrames) {
                break;
            }
        }
        // Render: the periods that fall before the next pump tick.
        while (nextRenderUs < now + kPumpIntervalUs && period < periods) {
            const double fill =
                static_cast<double>(pipeline.jitterBuffer().fillFrames() + pipeline.stagingFill());
            const PullResult r = pipeline.pull(out.data(), kPeriodFrames);
            error[period] = fill - pipeline.config().targetFillFrames;
            underrun[period] = r.underrunFrames;
            row.underrunFrames += r.underrunFrames;
            row.ratioMin = std::min(row.ratioMin, r.ratio);
            row.ratioMax = std::max(row.ratioMax, r.ratio);
            row.largestStep = std::max(row.largestStep, std::fabs(r.ratio - previousRatio));
            previousRatio = r.ratio;
            ++period;
            if (trace && period % kAveragePeriods == 0) {
                double sum = 0.0;
                for (std::uint64_t i = period - kAveragePeriods; i < period; ++i) {
                    sum += error[i];
                }
                std::printf("t=%6.1fs error(1 s mean)=%7.1f ratio=%.5f underrun=%llu\n",
                            period * kRenderIntervalUs / 1e6, sum / kAveragePeriods, r.ratio,
                            static_cast<unsigned long long>(row.underrunFrames));
            }
            nextRenderUs += kRenderIntervalUs;
        }
    }
    row.overflowFrames = pipeline.jitterBuffer().overflowTotal() + ringDrops;

    // Converged from the first period after which the 1 s average error stays in band.
    std::uint64_t converged = periods;
    double windowSum = 0.0;
    for (std::uint64_t i = 0; i < periods; ++i) {
        windowSum += error[i];
        if (i >= kAveragePeriods) {
            windowSum -= error[i - kAveragePeriods];
        }
        if (i + 1 < kAveragePeriods) {
            continue;
        }
        const bool inBand = std::fabs(windowSum / kAveragePeriods) <= kConvergedBandFrames;
        if (!inBand) {
            converged = periods;
        } else if (converged == periods) {
            converged = i + 1 - kAveragePeriods;
        }
    }
    // A final in-band stretch shorter than 10 s is not convergence.
    const std::uint64_t minimumStretch = 10 * 1000000 / kRenderIntervalUs;
    if (converged < periods && periods - converged >= minimumStretch) {
        row.convergeS = static_cast<double>(converged) * kRenderIntervalUs / 1e6;
        double sum = 0.0;
        for (std::uint64_t i = converged; i < periods; ++i) {
            sum += error[i];
            row.maxError = std::max(row.maxError, std::fabs(error[i]));
            row.underrunAfter += underrun[i];
        }
        row.meanError = sum / static_cast<double>(periods - converged);
    }
    return row;
}

std::uint64_t seedFor(const Profile& p) {
    return 0x5EEDull ^
           (static_cast<std::uint64_t>(std::llround(p.driftPercent * 1000 + 5000)) << 40) ^
           (static_cast<std::uint64_t>(std::llround(p.jitterMs)) << 20) ^
           static_cast<std::uint64_t>(std::llround(p.lossPercent * 100));
}

void printHeader() {
    std::printf(
        "| drift %% | jitter ms | loss %% | needed ratio | converged s | mean error | "
        "max error | underrun | underrun after | overflow | ratio min | ratio max | "
        "largest step |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void printRow(const Row& r) {
    const Profile& p = r.profile;
    const double needed = 1.0 / ((1.0 + p.driftPercent / 100.0) * (1.0 - p.lossPercent / 100.0));
    std::string converged = "no";
    std::string mean = "-";
    std::string max = "-";
    std::string after = "-";
    if (r.convergeS >= 0.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", r.convergeS);
        converged = buffer;
        std::snprintf(buffer, sizeof buffer, "%.0f", r.meanError);
        mean = buffer;
        std::snprintf(buffer, sizeof buffer, "%.0f", r.maxError);
        max = buffer;
        after = std::to_string(r.underrunAfter);
    }
    std::printf(
        "| %+.1f | %.0f | %.0f | %.4f | %s | %s | %s | %llu | %s | %llu | %.4f | %.4f | "
        "%.6f |\n",
        p.driftPercent, p.jitterMs, p.lossPercent, needed, converged.c_str(), mean.c_str(),
        max.c_str(), static_cast<unsigned long long>(r.underrunFrames), after.c_str(),
        static_cast<unsigned long long>(r.overflowFrames), r.ratioMin, r.ratioMax, r.largestStep);
    std::fflush(stdout);
}

const double kDrifts[] = {-2.0, -1.0, -0.5, -0.1, 0.0, 0.1, 0.5, 1.0, 2.0};
const double kJitters[] = {0.0, 5.0, 20.0, 40.0};
const double kLosses[] = {0.0, 1.0, 5.0, 10.0};

std::vector<Profile> standardProfiles() {
    std::vector<Profile> list;
    for (double d : kDrifts) {  // clock offset alone, on a clean link
        list.push_back({d, 0.0, 0.0});
    }
    for (double d : {-1.0, 1.0}) {  // jitter at a moderate offset
        for (double j : kJitters) {
            if (j > 0.0) {
                list.push_back({d, j, 0.0});
            }
        }
    }
    for (double d : {-0.5, 0.5}) {  // loss on a mildly jittery link
        for (double l : kLosses) {
            list.push_back({d, 5.0, l});
        }
    }
    list.push_back({2.0, 40.0, 1.0});  // the worst corners
    list.push_back({-2.0, 40.0, 1.0});
    return list;
}

bool parseValue(const char* arg, const char* name, double& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(arg + n, &end);
    if (end == arg + n || *end != '\0') {
        std::fprintf(stderr, "bad value: %s\n", arg);
        std::exit(2);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool all = false;
    bool single = false;
    bool trace = false;
    Profile custom{0.0, 0.0, 0.0};
    double minutes = 10.0;
    double seed = -1.0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--all") == 0) {
            all = true;
        } else if (std::strcmp(a, "--trace") == 0) {
            trace = true;
        } else if (parseValue(a, "--drift=", custom.driftPercent) ||
                   parseValue(a, "--jitter=", custom.jitterMs) ||
                   parseValue(a, "--loss=", custom.lossPercent)) {
            single = true;
        } else if (parseValue(a, "--minutes=", minutes) || parseValue(a, "--seed=", seed)) {
        } else {
            std::fprintf(stderr,
                         "usage: %s [--all | --drift=PCT --jitter=MS --loss=PCT] "
                         "[--minutes=N] [--seed=N]\n",
                         argv[0]);
            return 2;
        }
    }
    const bool customRangeOk = custom.driftPercent > -50.0 && custom.driftPercent < 50.0 &&
                               custom.jitterMs >= 0.0 && custom.jitterMs <= 1000.0 &&
                               custom.lossPercent >= 0.0 && custom.lossPercent < 100.0;
    if (!customRangeOk || !(minutes > 0.0 && minutes <= 600.0)) {
        std::fprintf(stderr,
                     "values out of range (drift ±50 %%, jitter ≤ 1000 ms, loss < "
                     "100 %%, minutes ≤ 600)\n");
        return 2;
    }

    std::vector<Profile> profiles;
    if (single) {
        profiles.push_back(custom);
    } else if (all) {
        for (double d : kDrifts) {
            for (double j : kJitters) {
                for (double l : kLosses) {
                    profiles.push_back({d, j, l});
                }
            }
        }
    } else {
        profiles = standardProfiles();
    }

    std::vector<Row> rows(profiles.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < profiles.size(); i = next++) {
            const Profile& p = profiles[i];
            const std::uint64_t s = seed >= 0.0 ? static_cast<std::uint64_t>(seed) : seedFor(p);
            rows[i] = simulate(p, minutes, s, trace && single);
        }
    };
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back(work);
    }
    for (auto& t : threads) {
        t.join();
    }
    printHeader();
    for (const Row& r : rows) {
        printRow(r);
    }
    return 0;
}
