// Plays a tone into a sink through the host's own render stream for a given time and
// reports the dropouts the audio server counted, the buffer the stream ended with and
// whether its thread got real-time scheduling. Run it against a private server (PULSE_SERVER)
// beside a CPU hog to see whether the cable holds on a busy machine.
//   tool_cable_soak [seconds (default 60)] [sink (default vellantro_cable)]
#include <sched.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>
#include <thread>

#include "device/audio_streams.h"
#include "device/linux/pulse_render.h"
#include "platform/utf8.h"

namespace {

struct Tone {
    static std::uint64_t fill(void* user, std::span<float> out) {
        auto* self = static_cast<Tone*>(user);
        for (float& s : out) {
            s = 0.25f * static_cast<float>(std::sin(self->phase));
            self->phase += 2.0 * std::numbers::pi * 440.0 / 48000.0;
        }
        if (self->calls.fetch_add(1) == 0) {
            self->realtime = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
        }
        return out.size();
    }
    double phase = 0.0;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<bool> realtime{false};
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vellantro;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string sink = argc > 2 ? argv[2] : "vellantro_cable";
    if (seconds <= 0 || seconds > 3600) {
        std::fprintf(stderr, "tool_cable_soak: seconds must be 1..3600\n");
        return 2;
    }
    Tone tone;
    device::PulseRender render(&Tone::fill, &tone, device::kStreamPeriodFrames);
    if (!render.open(platform::utf8ToUtf16(sink)) || !render.start()) {
        std::fprintf(stderr, "tool_cable_soak: cannot play into %s\n", sink.c_str());
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint64_t reported = 0;
    while (std::chrono::steady_clock::now() < end && render.isStarted()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (render.underruns() != reported) {
            reported = render.underruns();
            std::printf("underruns %llu, buffer %u ms\n", static_cast<unsigned long long>(reported),
                        render.bufferMs());
        }
    }
    const bool alive = render.isStarted();
    render.close();
    std::printf("%d s into %s: %llu periods, %llu underruns, buffer %u ms, real-time %s%s\n",
                seconds, sink.c_str(), static_cast<unsigned long long>(tone.calls.load()),
                static_cast<unsigned long long>(reported), render.bufferMs(),
                tone.realtime.load() ? "yes" : "no", alive ? "" : ", stream ended early");
    return alive ? 0 : 1;
}
