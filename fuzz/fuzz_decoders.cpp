// Fuzzes each decoder behind its probe, as the import runs them: only files the probe
// accepted are decoded (whole, then converted to 48 kHz at the first and last second).
// The first input byte picks the format; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "playback/sound_conversion.h"
#include "playback/sound_decoder.h"
#include "playback/sound_probe.h"

namespace playback = vellantro::playback;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const char* const kNames[] = {"a.wav", "a.mp3", "a.ogg"};
    const char* name = kNames[data[0] % 3];
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
    if (stream == nullptr)
        return 0;
    playback::SoundInfo info;
    if (playback::probeSound(stream, size - 1, name, info) == playback::ImportCode::Ok) {
        playback::SoundDecoder decoder(stream, size - 1);
        if (decoder.open(info)) {
            std::vector<float> block(4096);
            std::size_t got = 0;
            std::uint64_t total = 0;
            while (decoder.decode(block.data(), block.size() / info.channels * info.channels,
                                  info.channels, got) &&
                   got > 0) {
                total += got;
            }
            std::vector<float> second(48000);
            std::size_t written = 0;
            playback::convertSecond(decoder, info, 0, second.data(), second.size(), written);
            const std::uint64_t last = info.frames / info.sampleRate;
            playback::convertSecond(decoder, info, last, second.data(), second.size(), written);
            (void)total;
        }
    }
    std::fclose(stream);
    return 0;
}
