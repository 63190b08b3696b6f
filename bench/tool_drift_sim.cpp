// Drift, jitter and loss simulator: drives one ReceivePipeline in virtual time (a phone
// with an offset clock sending 480-sample datagrams of a tone over a bursty lossy link,
// the audio ring, a 2 ms pump, a 10 ms render pull) for 10 virtual minutes per profile
// and prints one row per profile. Deterministic: every profile has a fixed seed and its
// own pipeline; profiles run on parallel worker threads and are printed in order.
//
//   tool_drift_sim                 the standard profiles
//   tool_drift_sim --all           every drift x jitter x loss combination (and bursts)
//   tool_drift_sim --drift=PCT --jitter=MS --loss=PCT [--burst=N] [--minutes=N]
//                  [--seed=N] [--trace]
//                                  one profile; --trace adds a line per virtual second
//
// Link model for a jitter of J ms: 3 ms base delay plus a per-datagram delay drawn
// uniformly from [0, J/2]; on average every 2 s the link stalls for a time drawn from
// [J/2, J] and what was sent meanwhile arrives in one bunch at its end. Delivery is in
// order. Losses follow a two-state model with the given long-run rate and a mean run
// of `burst` datagrams (1: independent).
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
using vellantro::net::DatagramStamp;

constexpr std::uint64_t kDatagramFrames = 480;
constexpr std::uint64_t kPeriodFrames = 480;
constexpr std::int64_t kPumpIntervalUs = 2000;
constexpr std::int64_t kRenderIntervalUs = 10000;
constexpr std::int64_t kRenderPhaseUs = 1000;  // render ticks fall between pump ticks
constexpr std::int64_t kBaseDelayUs = 3000;
constexpr double kMeanStallIntervalS = 2.0;
constexpr std::uint64_t kPumpBlockFrames = 4096;
constexpr double kSampleRate = 48000.0;
constexpr int kAveragePeriods = 500;  // 5 s window for the convergence test
// One datagram (10 ms): the fill read at a pull steps by whole datagrams, so with any
// clock offset it saws by 480 frames as the send and render phases beat.
constexpr double kConvergedBandFrames = 480.0;
constexpr std::uint32_t kTonePeriodFrames = 100;  // 480 Hz, a whole number of samples
constexpr double kToneAmplitude = 8000.0;

struct Profile {
    double driftPercent;  // phone clock offset: + means the phone sends faster
    double jitterMs;
    double lossPercent;
    double burst = 1.0;  // mean run of lost datagrams
};

struct Row {
    Profile profile;
    double convergeS = -1.0;  // -1: not converged by the end
    double meanError = 0.0;   // after convergence, signed, frames
    double maxError = 0.0;    // after convergence, largest |error|, frames
    std::uint64_t underrunFrames = 0;
    std::uint64_t underrunAfter = 0;  // after convergence
    std::uint64_t overflowFrames = 0;
    std::uint64_t lostFrames = 0;
    std::uint64_t concealedFrames = 0;
    std::uint64_t trimmedFrames = 0;
    double meanRatioError = 0.0;  // after convergence: mean ratio against the drift alone, %
    double ratioMin = 1.0;        // after convergence
    double ratioMax = 1.0;
    double startExcursion = 0.0;  // largest |ratio - 1| in the first 5 s, %
    double largestStep = 0.0;
    double meanTargetMs = 0.0;  // after convergence
    double meanDelayMs = 0.0;   // after convergence: phone send to the end of its period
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
        const bool lost = lose();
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
    bool lose() {
        const double rate = profile_.lossPercent / 100.0;
        if (profile_.burst <= 1.0 || rate <= 0.0) {
            return random_.uniform() < rate;
        }
        const double leave = 1.0 / profile_.burst;
        const double enter = rate * leave / (1.0 - rate);
        bad_ = bad_ ? random_.uniform() >= leave : random_.uniform() < enter;
        return bad_;
    }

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
    bool bad_ = false;
};

struct InFlight {
    double arrivalUs;
    std::uint64_t index;  // datagram number: sequence and position follow from it
};

Row simulate(const Profile& profile, double minutes, std::uint64_t seed, bool trace) {
    AudioRing ring(AudioRing::kHostCapacityFrames);
    ReceivePipeline pipeline;
    if (pipeline.configure({}) != vellantro::audio::PipelineStatus::Ok ||
        pipeline.reset() != vellantro::audio::PipelineStatus::Ok) {
        std::fprintf(stderr, "receive pipeline could not be configured\n");
        std::exit(1);
    }
    Link link(profile, seed);

    const double phoneRate = 1.0 + profile.driftPercent / 100.0;
    const double sendIntervalUs = kDatagramFrames * 1e6 / (kSampleRate * phoneRate);
    const std::int64_t endUs = static_cast<std::int64_t>(minutes * 60e6);
    const std::uint64_t periods = static_cast<std::uint64_t>(endUs / kRenderIntervalUs);

    std::deque<InFlight> inFlight;  // ascending arrival times
    std::uint64_t nextDatagram = 0;
    std::uint64_t ringDrops = 0;
    std::vector<std::int16_t> tone(kTonePeriodFrames);
    for (std::uint32_t i = 0; i < kTonePeriodFrames; ++i) {
        tone[i] = static_cast<std::int16_t>(
            std::lround(kToneAmplitude * std::sin(2.0 * 3.14159265358979 * i / kTonePeriodFrames)));
    }
    std::vector<std::int16_t> datagram(kDatagramFrames);
    std::vector<std::int16_t> block(kPumpBlockFrames);
    std::vector<std::int16_t> out(kPeriodFrames);

    std::vector<double> error(periods);
    std::vector<double> ratios(periods);
    std::vector<double> targets(periods);
    std::vector<double> delays(periods);
    std::vector<std::uint64_t> underrun(periods);
    Row row{profile};
    double previousRatio = 1.0;
    std::uint64_t period = 0;
    std::uint64_t firstPlaying = 0;  // the first period that played the phone's audio
    std::uint64_t receivedEnd = 0;   // stream position after the last datagram pumped
    std::int64_t nextRenderUs = kRenderPhaseUs;

    for (std::int64_t now = 0; now < endUs; now += kPumpIntervalUs) {
        // The phone sends everything due by now; the link decides when it lands.
        while (nextDatagram * sendIntervalUs <= static_cast<double>(now)) {
            const double at = link.arrival(nextDatagram * sendIntervalUs);
            if (at >= 0.0) {
                inFlight.push_back({at, nextDatagram});
            }
            ++nextDatagram;
        }
        // Network thread: datagrams that have arrived go into the ring.
        while (!inFlight.empty() && inFlight.front().arrivalUs <= static_cast<double>(now)) {
            const InFlight d = inFlight.front();
            inFlight.pop_front();
            const std::uint64_t position = d.index * kDatagramFrames;
            for (std::uint64_t i = 0; i < kDatagramFrames; ++i) {
                datagram[i] = tone[(position + i) % kTonePeriodFrames];
            }
            DatagramStamp stamp;
            stamp.sequence = static_cast<std::uint32_t>(d.index + 1);
            stamp.timestamp = static_cast<std::uint32_t>(position & 0xFFFFFF);
            stamp.arrivalUs = static_cast<std::int64_t>(d.arrivalUs);
            stamp.timed = true;
            ringDrops += kDatagramFrames - ring.write(stamp, datagram.data(), kDatagramFrames);
            receivedEnd = std::max(receivedEnd, position + kDatagramFrames);
        }
        // Pump: every datagram waiting.
        for (;;) {
            DatagramStamp stamp;
            const std::uint64_t got = ring.readDatagram(stamp, block.data(), kPumpBlockFrames);
            if (got == 0) {
                break;
            }
            pipeline.pushDatagram(stamp, block.data(), got);
        }
        // Render: the periods that fall before the next pump tick.
        while (nextRenderUs < now + kPumpIntervalUs && period < periods) {
            const double fill = pipeline.bufferedFrames();
            const PullResult r = pipeline.pull(out.data(), kPeriodFrames);
            if (!pipeline.playing() && firstPlaying == period) {
                ++firstPlaying;  // still waiting for the first fill
            }
            const double target = pipeline.targetFrames();
            error[period] = fill - target;
            targets[period] = target;
            ratios[period] = r.ratio;
            // The phone's position now against the one being played, in phone time, plus
            // the period the device plays it over.
            const double sent = static_cast<double>(nextRenderUs) * kSampleRate * phoneRate / 1e6;
            const double playing = static_cast<double>(receivedEnd) - fill;
            delays[period] =
                (sent - playing) / (kSampleRate * phoneRate) * 1000.0 + kRenderIntervalUs / 1000.0;
            underrun[period] = r.underrunFrames;
            row.underrunFrames += r.underrunFrames;
            row.largestStep = std::max(row.largestStep, std::fabs(r.ratio - previousRatio));
            if (nextRenderUs < 5000000) {
                row.startExcursion = std::max(row.startExcursion, std::fabs(r.ratio - 1.0) * 100.0);
            }
            previousRatio = r.ratio;
            ++period;
            if (trace && period % 100 == 0) {
                double sum = 0.0;
                for (std::uint64_t i = period - 100; i < period; ++i) {
                    sum += error[i];
                }
                std::printf(
                    "t=%6.1fs error(1 s mean)=%7.1f ratio=%.5f target=%.1f ms delay=%.1f ms "
                    "underrun=%llu concealed=%llu trimmed=%llu\n",
                    period * kRenderIntervalUs / 1e6, sum / 100, r.ratio, target / 48.0,
                    delays[period - 1], static_cast<unsigned long long>(row.underrunFrames),
                    static_cast<unsigned long long>(pipeline.concealedFrames()),
                    static_cast<unsigned long long>(pipeline.trimmedFrames()));
            }
            nextRenderUs += kRenderIntervalUs;
        }
    }
    row.overflowFrames = pipeline.jitterBuffer().overflowTotal() + ringDrops;
    row.lostFrames = pipeline.lostFrames();
    row.concealedFrames = pipeline.concealedFrames();
    row.trimmedFrames = pipeline.trimmedFrames();

    // Converged from the first period after which the 1 s average error stays in band,
    // counted from the first period that played audio.
    std::uint64_t converged = periods;
    double windowSum = 0.0;
    for (std::uint64_t i = firstPlaying; i < periods; ++i) {
        windowSum += error[i];
        if (i >= firstPlaying + kAveragePeriods) {
            windowSum -= error[i - kAveragePeriods];
        }
        if (i + 1 < firstPlaying + kAveragePeriods) {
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
        const double needed = 1.0 / phoneRate;
        double sum = 0.0, ratioSum = 0.0, targetSum = 0.0, delaySum = 0.0;
        row.ratioMin = row.ratioMax = ratios[converged];
        for (std::uint64_t i = converged; i < periods; ++i) {
            sum += error[i];
            ratioSum += ratios[i];
            targetSum += targets[i];
            delaySum += delays[i];
            row.ratioMin = std::min(row.ratioMin, ratios[i]);
            row.ratioMax = std::max(row.ratioMax, ratios[i]);
            row.maxError = std::max(row.maxError, std::fabs(error[i]));
            row.underrunAfter += underrun[i];
        }
        const double n = static_cast<double>(periods - converged);
        row.meanError = sum / n;
        row.meanRatioError = (ratioSum / n / needed - 1.0) * 100.0;
        row.meanTargetMs = targetSum / n / 48.0;
        row.meanDelayMs = delaySum / n;
    }
    return row;
}

std::uint64_t seedFor(const Profile& p) {
    return 0x5EEDull ^
           (static_cast<std::uint64_t>(std::llround(p.driftPercent * 1000 + 5000)) << 40) ^
           (static_cast<std::uint64_t>(std::llround(p.jitterMs)) << 20) ^
           static_cast<std::uint64_t>(std::llround(p.lossPercent * 100)) ^
           (static_cast<std::uint64_t>(std::llround(p.burst * 10)) << 56);
}

void printHeader() {
    std::printf(
        "| drift %% | jitter ms | loss %% | converged s | mean / max error | underrun | "
        "underrun after | lost / concealed | trimmed | ratio vs drift %% | ratio range | "
        "start excursion %% | target ms | delay ms |\n");
    std::printf("|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|\n");
}

void printRow(const Row& r) {
    const Profile& p = r.profile;
    char loss[32];
    if (p.burst > 1.0) {
        std::snprintf(loss, sizeof loss, "%.0f (runs of %.0f)", p.lossPercent, p.burst);
    } else {
        std::snprintf(loss, sizeof loss, "%.0f", p.lossPercent);
    }
    std::string converged = "no";
    std::string errors = "-";
    std::string after = "-";
    std::string ratio = "-";
    std::string range = "-";
    std::string target = "-";
    std::string delay = "-";
    if (r.convergeS >= 0.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", r.convergeS);
        converged = buffer;
        std::snprintf(buffer, sizeof buffer, "%.0f / %.0f", r.meanError, r.maxError);
        errors = buffer;
        after = std::to_string(r.underrunAfter);
        std::snprintf(buffer, sizeof buffer, "%+.3f", r.meanRatioError);
        ratio = buffer;
        std::snprintf(buffer, sizeof buffer, "%.4f–%.4f", r.ratioMin, r.ratioMax);
        range = buffer;
        std::snprintf(buffer, sizeof buffer, "%.1f", r.meanTargetMs);
        target = buffer;
        std::snprintf(buffer, sizeof buffer, "%.1f", r.meanDelayMs);
        delay = buffer;
    }
    std::printf(
        "| %+.1f | %.0f | %s | %s | %s | %llu | %s | %llu / %llu | %llu | %s | %s | %.2f | %s | "
        "%s |\n",
        p.driftPercent, p.jitterMs, loss, converged.c_str(), errors.c_str(),
        static_cast<unsigned long long>(r.underrunFrames), after.c_str(),
        static_cast<unsigned long long>(r.lostFrames),
        static_cast<unsigned long long>(r.concealedFrames),
        static_cast<unsigned long long>(r.trimmedFrames), ratio.c_str(), range.c_str(),
        r.startExcursion, target.c_str(), delay.c_str());
    std::fflush(stdout);
}

const double kDrifts[] = {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0};
const double kJitters[] = {0.0, 5.0, 20.0, 40.0, 60.0};
const double kLosses[] = {0.0, 1.0, 5.0, 10.0};
// Bursts of loss: 5 % in runs of 3 datagrams on average, at the worst clock offsets.
const Profile kBursty[] = {{-2.0, 20.0, 5.0, 3.0}, {2.0, 20.0, 5.0, 3.0}};

std::vector<Profile> standardProfiles() {
    std::vector<Profile> list;
    for (double d : kDrifts) {  // clock offset alone, on a clean link
        list.push_back({d, 0.0, 0.0});
    }
    for (double d : {-2.0, 2.0}) {  // jitter at the largest offsets
        for (double j : kJitters) {
            if (j > 0.0) {
                list.push_back({d, j, 0.0});
            }
        }
    }
    for (double d : {-1.0, 1.0}) {  // loss on a jittery link
        for (double l : kLosses) {
            if (l > 0.0) {
                list.push_back({d, 20.0, l});
            }
        }
    }
    for (const Profile& p : kBursty) {
        list.push_back(p);
    }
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
                   parseValue(a, "--loss=", custom.lossPercent) ||
                   parseValue(a, "--burst=", custom.burst)) {
            single = true;
        } else if (parseValue(a, "--minutes=", minutes) || parseValue(a, "--seed=", seed)) {
        } else {
            std::fprintf(stderr,
                         "usage: %s [--all | --drift=PCT --jitter=MS --loss=PCT [--burst=N]] "
                         "[--minutes=N] [--seed=N] [--trace]\n",
                         argv[0]);
            return 2;
        }
    }
    const bool customRangeOk = custom.driftPercent > -50.0 && custom.driftPercent < 50.0 &&
                               custom.jitterMs >= 0.0 && custom.jitterMs <= 1000.0 &&
                               custom.lossPercent >= 0.0 && custom.lossPercent < 100.0 &&
                               custom.burst >= 1.0;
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
        for (const Profile& p : kBursty) {
            profiles.push_back(p);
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
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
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
