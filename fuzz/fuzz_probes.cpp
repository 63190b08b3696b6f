// Fuzzes the three format probes and the import's probe rules over arbitrary bytes.
// The first input byte picks the file name's extension; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "playback/sound_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const char* const kNames[] = {"a.wav", "a.mp3", "a.ogg", "a.flac"};
    const char* name = kNames[data[0] % 4];
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data + 1), size - 1, "rb");
    if (stream == nullptr)
        return 0;
    vellantro::playback::SoundInfo info;
    vellantro::playback::probeSound(stream, size - 1, name, info);
    vellantro::playback::probeWav(stream, size - 1, info);
    vellantro::playback::probeMp3(stream, size - 1, info);
    vellantro::playback::probeOgg(stream, size - 1, info);
    std::fclose(stream);
    return 0;
}
