// Floods a running transport on 127.0.0.1 with a mix of valid and invalid audio
// datagrams from a child process while an admitted phone presses a button every 20 ms,
// then reports datagrams handled per second, the CPU the host process used, and the
// action round trip under the flood. Bounded: at most 60 s, default 5 s.
//   tool_transport_flood [seconds] [valid percent 0..100]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "net/transport.h"
#include "phonesim/phone_client.h"

namespace net = vellantro::net;
namespace platform = vellantro::platform;
namespace phonesim = vellantro::phonesim;
using Clock = std::chrono::steady_clock;

namespace {

// A transport and its phone client run in this process while a forked child supplies the flood, so
// getrusage on the parent leaves the sender's CPU out. The order in main matters: the transport
// starts on ports the system picks, the phone is admitted, a pump thread begins emptying the audio
// ring, and only then does the fork happen. The parent then times button presses one at a time
// until the child exits. CPU time, wall time and the transport's counters are read before the pump
// and transport are stopped.
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr char kPhone[] = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";

// Admits each hello at once and never withdraws it, so no pairing question delays the phone.
class AllowAll final : public net::PairingPolicy {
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

double cpuSeconds() {
    rusage usage{};
    // RUSAGE_SELF sums user and system time over all threads of this process, so the pump and the
    // phone's loop are counted along with the transport.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child: sends as fast as the socket takes them until `seconds` have passed.
[[noreturn]] void flood(platform::Ipv4Endpoint audio, double seconds, int validPercent) {
    phonesim::AudioSender sender;
    if (!sender.open(kLoopback)) {
        _exit(2);
    }
    std::int16_t samples[480] = {};
    const std::vector<std::uint8_t> garbage(64, 0x5A);
    const std::vector<std::uint8_t> oversized(2100, 0x41);
    std::uint32_t sequence = 1;
    std::uint32_t timestamp = 0;
    std::uint64_t sent = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::uint32_t pick = 12345;
    while (Clock::now() < end) {
        // The clock is read once per 256 sends to keep its cost out of the loop, so the end time
        // can be overrun by up to one burst.
        for (int burst = 0; burst < 256; ++burst) {
            pick = pick * 1103515245u + 12345u;
            // The upper bits are used because the low bits of a power-of-two congruential
            // generator repeat after short periods. With validPercent 50, rolls 0-49 are valid,
            // and 50-99 split into 17 garbage, 16 oversized and 17 out of sequence.
            const int roll = static_cast<int>((pick >> 16) % 100);
            if (roll < validPercent) {
                // Sequence and timestamp advance only here, so the invalid datagrams in between
                // leave no gap in the valid stream.
                sender.send(audio, sequence++, timestamp, samples, 480);
                timestamp += 480;
            } else if (roll % 3 == 0) {
                sender.sendRaw(audio, garbage.data(), garbage.size());
            } else if (roll % 3 == 1) {
                sender.sendRaw(audio, oversized.data(), oversized.size());
            } else {
                sender.send(audio, 1, 0, samples, 480);  // out of sequence
            }
            ++sent;
        }
    }
    std::printf("flood sent=%llu\n", static_cast<unsigned long long>(sent));
    std::fflush(stdout);
    // _exit skips the destructors and exit handlers copied from the parent, whose threads do not
    // exist in the child. It does not flush stdio either, hence the fflush before it.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is clamped to 0.5 seconds.
    const double seconds = std::clamp(argc > 1 ? std::atof(argv[1]) : 5.0, 0.5, 60.0);
    const int validPercent = std::clamp(argc > 2 ? std::atoi(argv[2]) : 50, 0, 100);

    net::AudioRing ring(net::AudioRing::kHostCapacityFrames);
    AllowAll policy;
    net::Transport transport(ring, policy, nullptr);
    net::TransportConfig config;
    config.controlPort = 0;
    config.audioPort = 0;
    if (transport.start(config) != net::TransportStart::Started) {
        std::fprintf(stderr, "transport start failed\n");
        return 1;
    }
    phonesim::PhoneClient phone;
    phonesim::ReceivedFrame f;
    if (!phone.connect({kLoopback, transport.boundControlPort()}) ||
        !phone.sendHello(kPhone, "flood") || phone.read(f, 2000) != phonesim::ReadStatus::Frame ||
        phone.read(f, 2000) != phonesim::ReadStatus::Frame) {
        std::fprintf(stderr, "phone not admitted\n");
        return 1;
    }

    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        std::int16_t block[4096];
        while (pumping.load()) {
            // A short read means the ring is drained for now; only then does the thread sleep.
            while (ring.read(block, 4096) == 4096) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Output still buffered at the fork would otherwise be printed by both processes.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        flood({kLoopback, transport.boundAudioPort()}, seconds, validPercent);
    }
    const double cpuStart = cpuSeconds();
    const auto wallStart = Clock::now();
    std::vector<double> roundTripsMs;
    std::uint32_t sequence = 1;
    // With WNOHANG, 0 means the child is still running; once it has exited, this call also reaps
    // it.
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        const auto sentAt = Clock::now();
        if (!phone.sendAction(sequence, 1)) {
            break;
        }
        bool acked = false;
        // Other frames may arrive before the acknowledgement, so they are read and skipped until
        // type 5 appears.
        while (!acked && phone.read(f, 1000) == phonesim::ReadStatus::Frame) {
            acked = f.header.type == 5;
        }
        if (!acked) {
            std::fprintf(stderr, "action %u not acknowledged\n", sequence);
            break;
        }
        roundTripsMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
        ++sequence;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After an early break this waits for the flood to finish; if the loop already reaped the
    // child, it returns at once with an error that does not matter.
    waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the last batch drain
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    const net::TransportCounters c = transport.counters();
    pumping.store(false);
    pump.join();
    transport.stop();

    std::sort(roundTripsMs.begin(), roundTripsMs.end());
    // The index is truncated: with 200 round trips, p99 takes 0.99 * 199 = 197.01, element 197.
    const auto at = [&](double q) {
        return roundTripsMs.empty()
                   ? 0.0
                   : roundTripsMs[static_cast<std::size_t>(q * (roundTripsMs.size() - 1))];
    };
    const double handled = static_cast<double>(c.datagramsAccepted + c.datagramsRejected);
    std::printf("flood seconds=%.2f valid_percent=%d\n", wall, validPercent);
    std::printf("datagrams handled=%.0f per_second=%.0f accepted=%llu rejected=%llu\n", handled,
                handled / wall, static_cast<unsigned long long>(c.datagramsAccepted),
                static_cast<unsigned long long>(c.datagramsRejected));
    std::printf("host cpu seconds=%.2f percent_of_one_core=%.1f\n", cpu, 100.0 * cpu / wall);
    std::printf("action round trip ms: count=%zu p50=%.3f p99=%.3f max=%.3f\n", roundTripsMs.size(),
                at(0.5), at(0.99), roundTripsMs.empty() ? 0.0 : roundTripsMs.back());
    return 0;
}
