// The R128 measurement over libebur128 (after libsamplerate's conversion to 48 kHz)
// and the capped normalising gain.
#include "playback/sound_loudness.h"

#include <ebur128.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "playback/sound_info.h"

namespace vellantro::playback {
namespace {
// Measures the loudness and peak of a mono sound and derives its playback gain. add() passes
// frames straight to the meter at 48 kHz and otherwise through convert(), which hands each
// converted block to measure(). finish() flushes the converter, picks a measurement by length and
// fills the result, so it must come last. frames48k_ counts what the meter received, not what the
// caller passed in.
constexpr std::uint64_t kGatingBlockMs = 400;
constexpr std::size_t kConvertedBlockFrames = 8192;
}  // namespace

struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    SRC_STATE* converter = nullptr;  // null at 48 kHz
    double ratio = 1.0;
    std::vector<float> converted;
    // Also runs when the LoudnessMeter constructor throws after creating the meter, because state_
    // is complete by then.
    ~State() {
        if (meter != nullptr)
            ebur128_destroy(&meter);
        if (converter != nullptr)
            src_delete(converter);
    }
};

float normalisingGainOf(double integratedLufs, double peak) {
    if (!std::isfinite(integratedLufs) || integratedLufs < kSilentBelowLufs)
        return 1.0f;
    double gain = std::pow(10.0, (kPadLoudnessTargetLufs - integratedLufs) / 20.0);
    // The ceiling can only lower the gain. At -22 LUFS the target asks for about 1.995; a peak of
    // 0.8 limits that to 1.25, while a peak of 0.25 would allow 4 and leaves it unchanged.
    if (std::isfinite(peak) && peak > 0.0)
        gain = std::min(gain, kPadPeakCeiling / peak);
    return static_cast<float>(gain);
}

LoudnessMeter::LoudnessMeter(std::uint32_t sampleRate) : state_(std::make_unique<State>()) {
    state_->meter = ebur128_init(1, kOutputRateHz, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (state_->meter == nullptr)
        throw std::bad_alloc();
    if (sampleRate != kOutputRateHz) {
        int error = 0;
        state_->converter = src_new(SRC_SINC_FASTEST, 1, &error);
        if (state_->converter == nullptr)
            throw std::bad_alloc();
        state_->ratio = static_cast<double>(kOutputRateHz) / static_cast<double>(sampleRate);
        state_->converted.resize(kConvertedBlockFrames);
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const float* frames, std::size_t count) {
    if (state_->converter == nullptr) {
        measure(frames, count);
        return;
    }
    convert(frames, count, false);
}

void LoudnessMeter::convert(const float* frames, std::size_t count, bool last) {
    SRC_DATA data{};
    data.data_in = frames;
    data.input_frames = static_cast<long>(count);
    data.src_ratio = state_->ratio;
    data.end_of_input = last ? 1 : 0;
    // One pass may fill the output block before the input is used up: at 8000 Hz the ratio is 6,
    // so 4096 frames yield about 24576, or three blocks. On the last call it runs on until nothing
    // more comes out, which drains the tail the converter holds back.
    for (;;) {
        data.data_out = state_->converted.data();
        data.output_frames = static_cast<long>(state_->converted.size());
        if (src_process(state_->converter, &data) != 0)
            throw std::bad_alloc();
        measure(state_->converted.data(), static_cast<std::size_t>(data.output_frames_gen));
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames == 0 && (!last || data.output_frames_gen == 0))
            return;
    }
}

void LoudnessMeter::measure(const float* frames, std::size_t count) {
    if (count == 0)
        return;
    if (ebur128_add_frames_float(state_->meter, frames, count) != EBUR128_SUCCESS)
        throw std::bad_alloc();
    frames48k_ += count;
}

SoundLoudness LoudnessMeter::finish() {
    // At 48 kHz there is no converter and so no tail to flush.
    if (state_->converter != nullptr)
        convert(nullptr, 0, true);
    SoundLoudness result;
    double lufs = -HUGE_VAL;
    // Rounds down: 19200 frames make 400 ms and take the gated path, 19199 make 399 and do not.
    // Under 48 frames gives 0, so `lufs` stays at minus infinity and the sound counts as silent.
    const std::uint64_t lengthMs = frames48k_ * 1000 / kOutputRateHz;
    if (lengthMs >= kGatingBlockMs) {
        ebur128_loudness_global(state_->meter, &lufs);
    } else if (lengthMs > 0) {
        // Every frame is still inside the momentary window: the mean over the sound.
        ebur128_loudness_window(state_->meter, static_cast<unsigned long>(lengthMs), &lufs);
    }
    ebur128_sample_peak(state_->meter, 0, &result.peak);
    // A silent result keeps its measured peak, but its loudness and gain stay at the defaults of 0
    // and 1.
    result.silent = !std::isfinite(lufs) || lufs < kSilentBelowLufs;
    if (!result.silent) {
        result.integratedLufs = lufs;
        result.normalisingGain = normalisingGainOf(lufs, result.peak);
    }
    return result;
}

}  // namespace vellantro::playback
