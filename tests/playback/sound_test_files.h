// Builders for sound files in tests: WAV files of any layout, byte-level MP3 frames
// and Ogg pages with valid checksums, and paths of the committed encoded fixtures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "playback/sound_probe.h"

namespace vellantro::testing {

using Bytes = std::vector<std::uint8_t>;

inline void putLe(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putBe(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putText(Bytes& b, const char* text) {
    b.insert(b.end(), text, text + std::strlen(text));
}

inline std::filesystem::path fixturePath(const std::string& name) {
    return std::filesystem::path(VELLANTRO_TEST_DATA_DIR) / "sounds" / name;
}

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The sample value of channel `c` at frame `f` in [-1, 1).
using SampleFn = std::function<double(std::uint64_t f, std::uint32_t c)>;

inline double sineSample(std::uint64_t f, std::uint32_t c) {
    return 0.5 *
           std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(f) / 48000.0 + c * 0.5);
}

struct WavShape {
    std::uint32_t rate = 48000;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    std::uint16_t encoding = 1;  // 1 PCM, 3 float
    std::uint64_t frames = 4800;
};

// The "fmt " chunk payload for the shape `s`.
inline Bytes wavFormat(const WavShape& s) {
    Bytes b;
    const std::uint32_t align = s.channels * s.bits / 8u;
    putLe(b, s.encoding, 2);
    putLe(b, s.channels, 2);
    putLe(b, s.rate, 4);
    putLe(b, static_cast<std::uint64_t>(s.rate) * align, 4);
    putLe(b, align, 2);
    putLe(b, s.bits, 2);
    return b;
}

// A WAVE_FORMAT_EXTENSIBLE "fmt " payload (40 bytes) for `s`, whose encoding becomes
// the sub-format code.
inline Bytes wavExtensibleFormat(const WavShape& s, std::uint16_t validBits,
                                 std::uint32_t channelMask) {
    WavShape outer = s;
    outer.encoding = 0xFFFE;
    Bytes b = wavFormat(outer);
    putLe(b, 22, 2);
    putLe(b, validBits, 2);
    putLe(b, channelMask, 4);
    putLe(b, s.encoding, 2);
    for (const std::uint8_t byte :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
        b.push_back(byte);
    }
    return b;
}

inline Bytes wavSamples(const WavShape& s, const SampleFn& fn) {
    Bytes b;
    for (std::uint64_t f = 0; f < s.frames; ++f) {
        for (std::uint32_t c = 0; c < s.channels; ++c) {
            const double v = fn(f, c);
            if (s.encoding == 3) {
                const float x = static_cast<float>(v);
                std::uint32_t u;
                std::memcpy(&u, &x, 4);
                putLe(b, u, 4);
            } else if (s.bits == 8) {
                b.push_back(static_cast<std::uint8_t>(std::lround(v * 127.0) + 128));
            } else {
                const double scale = std::ldexp(1.0, s.bits - 1) - 1.0;
                putLe(b, static_cast<std::uint64_t>(std::llround(v * scale)), s.bits / 8);
            }
        }
    }
    return b;
}

struct Chunk {
    std::string id;
    Bytes payload;
};

// A RIFF/WAVE file from chunks in order (pad bytes added for odd sizes).
inline Bytes riffWave(const std::vector<Chunk>& chunks) {
    Bytes body;
    putText(body, "WAVE");
    for (const Chunk& c : chunks) {
        putText(body, c.id.c_str());
        putLe(body, c.payload.size(), 4);
        body.insert(body.end(), c.payload.begin(), c.payload.end());
        if (c.payload.size() & 1)
            body.push_back(0);
    }
    Bytes out;
    putText(out, "RIFF");
    putLe(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes wavFile(const WavShape& s, const SampleFn& fn = sineSample) {
    return riffWave({{"fmt ", wavFormat(s)}, {"data", wavSamples(s, fn)}});
}

// An MPEG-1 Layer III frame (mono or stereo, 128 kbit/s at 44.1 kHz: 417 or 418 bytes)
// with silent side information and main data, so libmpg123 decodes it to zeros.
inline Bytes mp3Frame(bool mono = false, bool padding = false, int rateIndex = 0) {
    Bytes f;
    f.push_back(0xFF);
    f.push_back(0xFB);  // MPEG-1, Layer III, no CRC
    f.push_back(static_cast<std::uint8_t>((9 << 4) | (rateIndex << 2) | (padding ? 2 : 0)));
    f.push_back(mono ? 0xC0 : 0x00);
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    const std::size_t length = 144000 * 128 / kRates[rateIndex] + (padding ? 1 : 0);
    f.resize(length, 0);
    return f;
}

// The offset of a Xing/Info tag in a frame made by mp3Frame.
inline std::size_t xingOffset(bool mono) {
    return 4 + (mono ? 17 : 32);
}

// Writes an Info header with `count` frames and, when `lame`, a LAME extension with the
// given encoder delay and padding into `frame`.
inline void putInfoHeader(Bytes& frame, bool mono, std::uint32_t count, bool lame, int delay,
                          int padding, const char* tag = "Info") {
    Bytes h;
    putText(h, tag);
    putBe(h, 1, 4);  // frame count only
    putBe(h, count, 4);
    if (lame) {
        Bytes ext(36, 0);
        std::memcpy(ext.data(), "LAME3.100", 9);
        ext[21] = static_cast<std::uint8_t>(delay >> 4);
        ext[22] = static_cast<std::uint8_t>(((delay & 15) << 4) | (padding >> 8));
        ext[23] = static_cast<std::uint8_t>(padding & 0xFF);
        h.insert(h.end(), ext.begin(), ext.end());
    }
    std::copy(h.begin(), h.end(), frame.begin() + static_cast<std::ptrdiff_t>(xingOffset(mono)));
}

// `count` frames after an optional first (Xing) frame.
inline Bytes mp3Stream(std::size_t count, bool mono = false) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes f = mp3Frame(mono, i % 3 == 1);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// One Ogg page with a valid checksum; `packets` are laced into its segment table.
inline Bytes oggPage(std::uint8_t type, std::uint64_t granule, std::uint32_t serial,
                     std::uint32_t sequence, const std::vector<Bytes>& packets) {
    Bytes table;
    Bytes body;
    for (const Bytes& p : packets) {
        std::size_t left = p.size();
        while (left >= 255) {
            table.push_back(255);
            left -= 255;
        }
        table.push_back(static_cast<std::uint8_t>(left));
        body.insert(body.end(), p.begin(), p.end());
    }
    Bytes page;
    putText(page, "OggS");
    page.push_back(0);
    page.push_back(type);
    putLe(page, granule, 8);
    putLe(page, serial, 4);
    putLe(page, sequence, 4);
    putLe(page, 0, 4);
    page.push_back(static_cast<std::uint8_t>(table.size()));
    page.insert(page.end(), table.begin(), table.end());
    page.insert(page.end(), body.begin(), body.end());
    const std::uint32_t crc = playback::oggCrc(page.data(), page.size());
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return page;
}

// A 30-byte Vorbis identification packet.
inline Bytes vorbisIdentification(std::uint8_t channels, std::uint32_t rate) {
    Bytes p;
    p.push_back(1);
    putText(p, "vorbis");
    putLe(p, 0, 4);
    p.push_back(channels);
    putLe(p, rate, 4);
    putLe(p, 0, 4);
    putLe(p, 128000, 4);
    putLe(p, 0, 4);
    p.push_back(0xB8);
    p.push_back(1);
    return p;
}

// Runs the whole import probe over bytes held in a temporary stream.
struct ProbeOutcome {
    playback::ImportCode code;
    playback::SoundInfo info;
};

inline ProbeOutcome probeBytes(const Bytes& bytes, const std::string& name) {
    std::FILE* f = std::tmpfile();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    ProbeOutcome out{};
    out.code = playback::probeSound(f, bytes.size(), name, out.info);
    std::fclose(f);
    return out;
}

}  // namespace vellantro::testing
