// Per-second conversion to 48 kHz with libsamplerate's src_simple.
#include "playback/sound_conversion.h"

#include <samplerate.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace vellantro::playback {
namespace {
// Converts one second of a sound on its own: decodes it with extra source frames on both sides,
// mixes stereo to mono, resamples the block and copies out what follows the leading context. No
// filter state passes between calls, so seconds can be converted in any order, though each call
// moves the decoder.
constexpr std::size_t kOutputTailFrames = 49024;  // one second plus the widest context
}

std::uint64_t conversionContextFrames(std::uint32_t sampleRate) {
    const std::uint64_t rate = sampleRate;
    const std::uint64_t alignFrames = rate / std::gcd(rate, std::uint64_t{kOutputRateHz});
    const std::uint64_t margin = rate / 750 < 65 ? 63 : rate / 750 - 1;
    // The larger of 64 and rate / 750, rounded up to a multiple of alignFrames so that the context
    // fills whole output frames. At 44100 Hz alignFrames is 147 and so is the result, which makes
    // 160 output frames; at 96000 Hz the result is 128.
    return (alignFrames + margin) / alignFrames * alignFrames;
}

bool convertSecond(SoundDecoder& decoder, const SoundInfo& info, std::uint64_t k, float* out,
                   std::size_t capacity, std::size_t& written) {
    written = 0;
    const std::uint64_t rate = info.sampleRate;
    const std::uint64_t channels = info.channels;
    const std::uint64_t total = info.frames;
    if (rate == 0 || channels == 0)
        return false;
    const std::uint64_t start = k * rate;
    if (start >= total)
        return true;

    const std::uint64_t pre = conversionContextFrames(info.sampleRate);
    const std::uint64_t lead = std::min(start, pre);
    const std::uint64_t first = start - lead;
    // Context stops at the sound's ends. At 44100 Hz, second 1 of a long sound starts at frame
    // 43953 and takes 147 + 44100 + 147 = 44394 frames.
    const std::uint64_t count = std::min(lead + rate + pre, total - first);

    std::vector<float> source(count * channels);
    std::size_t decoded = 0;
    if (!decoder.seek(first) ||
        !decoder.decode(source.data(), source.size(), info.channels, decoded) ||
        decoded != source.size()) {
        return false;
    }
    if (channels == 2) {
        for (std::uint64_t f = 0; f < count; ++f) {
            // Mixing in place works because f never passes 2 * f, so no unread sample is
            // overwritten.
            source[f] = (source[2 * f] + source[2 * f + 1]) * 0.5f;
        }
    }

    const std::uint64_t leadOut = lead * kOutputRateHz / rate;
    std::vector<float> converted(leadOut + kOutputTailFrames);
    SRC_DATA data{};
    data.data_in = source.data();
    data.input_frames = static_cast<long>(count);
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    data.src_ratio = static_cast<double>(kOutputRateHz) / static_cast<double>(rate);
    data.end_of_input = 1;
    if (src_simple(&data, SRC_SINC_FASTEST, 1) != 0)
        return false;

    const std::uint64_t length48k = length48kOf(info);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity, length48k - k * kOutputRateHz));
    if (static_cast<std::uint64_t>(data.output_frames_gen) < leadOut + n)
        return false;
    std::memcpy(out, converted.data() + leadOut, n * sizeof(float));
    written = n;
    return true;
}

}  // namespace vellantro::playback
