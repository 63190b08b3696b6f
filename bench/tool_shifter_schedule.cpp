// Where the engaged shifter's per-block cost spreads: times the engine's steps one by
// one, then 480-sample blocks grouped by their place in the schedule (interval 768 and
// 480-sample blocks repeat every 8 blocks), beside a fixed loop of about the same mean
// timed the same way in the same run, which shows what the machine alone adds.
// Prints how often the core is interrupted, then Markdown tables. Run pinned to an idle
// core: taskset -c K tool_shifter_schedule
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/phase_vocoder.h"
#include "platform/fp_mode.h"
#include "shifter_signals.h"

namespace {

using vellantro::dsp::PhaseVocoder;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPeriod = 480;
constexpr std::size_t kBlockSize = 3072;
constexpr std::size_t kInterval = 768;
constexpr std::size_t kWarmupPeriods = 240;
constexpr std::size_t kTimedPeriods = 4000;

double microsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

struct Summary {
    double mean = 0.0;
    double p50 = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

Summary summarise(std::vector<double> v) {
    Summary s;
    if (v.empty()) {
        return s;
    }
    for (double x : v) {
        s.mean += x;
    }
    s.mean /= static_cast<double>(v.size());
    std::sort(v.begin(), v.end());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

// As the live shifter sets the engine up.
void configureEngine(PhaseVocoder& engine, double pitch, double formant) {
    engine.configure(1, kBlockSize, kInterval, true);
    engine.parameters.pitchRatio = static_cast<float>(std::exp2(pitch / 12.0));
    engine.parameters.tonalityLimit = 1.0f;
    engine.parameters.formantRatio = static_cast<float>(std::exp2(formant / 12.0));
    engine.parameters.formantRatioInverse = static_cast<float>(std::exp2(-formant / 12.0));
}

struct Runner {
    PhaseVocoder engine;
    const std::vector<float>& signal;
    std::size_t position = 0;
    std::vector<float> out = std::vector<float>(kPeriod);

    void run(std::size_t count) {
        if (position + count > signal.size()) {
            position = 0;
        }
        const float* in = signal.data() + position;
        float* o = out.data();
        engine.process(&in, count, &o, count);
        position += count;
    }
};

// Median cost of each step index, from one-sample calls (a call runs at most one step).
std::vector<double> stepCosts(const std::vector<float>& signal, double pitch, double formant) {
    Runner r{{}, signal};
    configureEngine(r.engine, pitch, formant);
    for (std::size_t i = 0; i < kWarmupPeriods * kPeriod; ++i) {
        r.run(1);
    }
    std::vector<std::vector<double>> byStep(32);
    for (std::size_t i = 0; i < 400 * kInterval; ++i) {
        const std::uint64_t before = r.engine.step();
        const auto t0 = Clock::now();
        r.run(1);
        const double us = microsSince(t0);
        const std::uint64_t after = r.engine.step();
        if (after == before + 1 && before < byStep.size()) {
            byStep[before].push_back(us);
        }
    }
    std::vector<double> costs(r.engine.stepCount(), 0.0);
    for (std::size_t k = 0; k < costs.size(); ++k) {
        costs[k] = summarise(byStep[k]).p50;
    }
    return costs;
}

// A fixed amount of arithmetic on a small array: the same work every call.
struct FixedLoop {
    std::array<float, 1024> values{};
    std::size_t rounds = 1;
    float run() {
        float acc = 0.0f;
        for (std::size_t r = 0; r < rounds; ++r) {
            for (float& v : values) {
                v = v * 0.999f + 0.001f;
                acc += v;
            }
        }
        return acc;
    }
};

void report(const char* name, const std::vector<float>& signal, double pitch, double formant) {
    const std::vector<double> costs = stepCosts(signal, pitch, formant);
    double perInterval = 0.0;
    std::printf("\n### %s, pitch %+g, formant %+g\n\nStep costs, median us:", name, pitch, formant);
    for (std::size_t k = 0; k < costs.size(); ++k) {
        perInterval += costs[k];
        std::printf(" %zu:%.1f", k, costs[k]);
    }
    std::printf(" (sum %.1f per interval)\n\n", perInterval);

    Runner r{{}, signal};
    configureEngine(r.engine, pitch, formant);
    for (std::size_t i = 0; i < kWarmupPeriods; ++i) {
        r.run(kPeriod);
    }
    // The fixed loop is sized to the engine's mean from a first timing.
    FixedLoop fixed;
    float sink = 0.0f;
    {
        fixed.rounds = 64;
        const auto t0 = Clock::now();
        for (int i = 0; i < 50; ++i) {
            sink += fixed.run();
        }
        const double perRound = microsSince(t0) / (50.0 * 64.0);
        const double target = perInterval * static_cast<double>(kPeriod) / kInterval;
        fixed.rounds = std::max<std::size_t>(1, static_cast<std::size_t>(target / perRound));
    }
    // Blocks grouped by the steps they ran (the engine's step index before and after):
    // with a steady signal that is their place in the 8-block cycle. Blocks in silence,
    // where the engine runs no steps, are left out.
    struct Group {
        std::uint64_t before, after;
        std::vector<double> micros;
    };
    std::vector<Group> groups;
    std::vector<double> all, loop;
    for (std::size_t i = 0; i < kTimedPeriods; ++i) {
        const std::uint64_t before = r.engine.step();
        auto t0 = Clock::now();
        r.run(kPeriod);
        const double us = microsSince(t0);
        t0 = Clock::now();
        sink += fixed.run();
        loop.push_back(microsSince(t0));
        if (r.engine.inSilence()) {
            continue;
        }
        all.push_back(us);
        const std::uint64_t after = r.engine.step();
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
            return x.before == before && x.after == after;
        });
        if (g == groups.end()) {
            groups.push_back(Group{before, after, {}});
            g = groups.end() - 1;
        }
        g->micros.push_back(us);
    }
    const Summary e = summarise(all);
    const Summary f = summarise(loop);
    std::printf("| Timed | mean | p50 | p99 | p99/mean | max |\n|---|---:|---:|---:|---:|---:|\n");
    std::printf("| engine, 480-sample blocks | %.1f | %.1f | %.1f | %.2f | %.1f |\n", e.mean, e.p50,
                e.p99, e.p99 / e.mean, e.max);
    std::printf("| fixed loop, same run | %.1f | %.1f | %.1f | %.2f | %.1f |\n\n", f.mean, f.p50,
                f.p99, f.p99 / f.mean, f.max);
    std::printf("| Steps run | blocks | estimated us | mean | p50 | p99 |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return a.micros.size() > b.micros.size(); });
    const std::size_t count = costs.size();
    for (const Group& g : groups) {
        if (g.micros.size() < all.size() / 50) {
            continue;  // the odd block after a pause restarted the engine's schedule
        }
        // A block that crossed the engine's block start ran the rest of one block's steps
        // and the first of the next.
        double estimate = 0.0;
        std::string steps;
        auto add = [&](std::uint64_t from, std::uint64_t to) {
            for (std::uint64_t k = from; k < to && k < count; ++k) {
                estimate += costs[k];
            }
            if (to > from) {
                steps += (steps.empty() ? "" : ", ") + std::to_string(from) + "-" +
                         std::to_string(to - 1);
            }
        };
        if (g.after < g.before) {
            add(g.before, count);
            add(0, g.after);
        } else {
            add(g.before, g.after);
        }
        const Summary s = summarise(g.micros);
        std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f |\n", steps.c_str(), g.micros.size(),
                    estimate, s.mean, s.p50, s.p99);
    }
    if (sink == 12345.0f) {
        std::printf(" ");
    }
}

// What takes the core away from a thread that only reads the clock: every gap of more
// than 5 us between two readings over one second.
void reportInterruptions() {
    std::vector<double> gaps;
    const auto start = Clock::now();
    for (auto last = start; last - start < std::chrono::seconds(1);) {
        const auto now = Clock::now();
        const double us = std::chrono::duration<double, std::micro>(now - last).count();
        if (us > 5.0) {
            gaps.push_back(us);
        }
        last = now;
    }
    double lost = 0.0;
    for (double g : gaps) {
        lost += g;
    }
    const Summary s = summarise(gaps);
    std::printf(
        "Interruptions of this core: %zu in 1 s, %.2f %% of the time, median %.1f us, "
        "p99 %.1f us, max %.1f us\n",
        gaps.size(), lost / 1e4, s.p50, s.p99, s.max);
}

}  // namespace

int main() {
    vellantro::platform::enableFlushToZero();
    reportInterruptions();
    const std::vector<float> speech = vellantro::bench::shifterSpeech();
    const std::vector<float> sine = vellantro::bench::shifterSine();
    for (double formant : {0.0, 3.0}) {
        for (double pitch : {12.0, 4.0}) {
            if (!speech.empty()) {
                report("speech", speech, pitch, formant);
            }
            report("sine", sine, pitch, formant);
        }
    }
    return 0;
}
