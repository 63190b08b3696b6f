// Cost of Soundboard::render for one 480-frame period with eight voices playing (half of
// them looping, with gain ramps running), and with one voice.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "playback/soundboard.h"

namespace {

using vellantro::playback::makePadId;
using vellantro::playback::Soundboard;
using vellantro::playback::SoundSource;

// A looping tone of one second, as a memory-tier library sound reads it.
class ToneSource : public SoundSource {
  public:
    explicit ToneSource(float level) : samples_(48000) {
        for (std::size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = level * static_cast<float>((i % 109) / 109.0 - 0.5);
    }
    std::size_t read(std::uint64_t position, std::span<float> out) override {
        if (position >= samples_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), samples_.size() - position);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position), n, out.begin());
        return n;
    }
    bool finished(std::uint64_t position) override { return position >= samples_.size(); }

  private:
    std::vector<float> samples_;
};

void renderWithVoices(benchmark::State& state) {
    const auto voices = static_cast<unsigned>(state.range(0));
    auto board = std::make_unique<Soundboard>();
    std::vector<std::unique_ptr<ToneSource>> sources;
    std::vector<std::int32_t> ids;
    for (unsigned i = 0; i < voices; ++i) {
        sources.push_back(std::make_unique<ToneSource>(0.1f + 0.05f * static_cast<float>(i)));
        ids.push_back(
            board->addSound(makePadId(0, i), sources.back().get(), {0.8f, true, i % 2 == 0}, 0));
        board->play(ids.back());
    }
    std::array<vellantro::dsp::MixSource, 8> records{};
    board->render(480, records);
    std::uint64_t periods = 0;
    for (auto _ : state) {
        if (++periods % 100 == 0)  // now and then a gain change starts a ramp
            board->updateSettings(ids[periods / 100 % voices],
                                  {(periods / 100) % 2 ? 0.3f : 0.9f, true, true});
        benchmark::DoNotOptimize(board->render(480, records));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 480);
}

BENCHMARK(renderWithVoices)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
