// WAV reading and tone generation for phonesim's stream command.
#include "audio_source.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vellantro::phonesim {

namespace {

// Assembles the value byte by byte, so neither host byte order nor alignment matters. The bytes 80
// BB 00 00 give 0xBB80, which is 48000.
std::uint32_t u32le(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint16_t u16le(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

bool readWav(const std::filesystem::path& path, std::vector<std::int16_t>& samples,
             std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    // The length test comes first so that both comparisons stay inside the buffer. The RIFF size
    // field at offset 4 is not consulted; the real file length bounds everything below.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        const std::uint32_t size = u32le(chunk + 4);
        const std::size_t body = at + 8;
        // The loop condition guarantees body <= bytes.size(), so this subtraction cannot wrap,
        // whereas adding size to body could on a 32-bit size_t.
        if (size > bytes.size() - body) {
            error = "truncated chunk";
            return false;
        }
        // Sixteen bytes cover the last field read, at offset 14. A shorter format chunk is skipped
        // like an unknown one, and the data chunk is then rejected because haveFormat is still
        // false.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = u16le(bytes.data() + body);
            channels = u16le(bytes.data() + body + 2);
            rate = u32le(bytes.data() + body + 4);
            bits = u16le(bytes.data() + body + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || format != 1 || bits != 16 || channels == 0) {
                error = "only 16-bit PCM WAV is supported";
                return false;
            }
            if (rate != 48000) {
                error = "the WAV file must be 48000 Hz";
                return false;
            }
            // Division drops an incomplete last frame: 10 bytes of stereo give 10 / 4 = 2 frames.
            const std::size_t frames = size / (2u * channels);
            samples.resize(frames);
            for (std::size_t f = 0; f < frames; ++f) {
                // Even 65535 channels at -32768 sum to -2147450880, which fits a 32-bit long. The
                // division below truncates toward zero, so -3 and 0 average to -1.
                long sum = 0;
                for (std::size_t c = 0; c < channels; ++c) {
                    sum += static_cast<std::int16_t>(
                        u16le(bytes.data() + body + 2 * (f * channels + c)));
                }
                samples[f] = static_cast<std::int16_t>(sum / static_cast<long>(channels));
            }
            return true;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not counted in size: a
        // 5-byte chunk moves on by 6.
        at = body + size + (size & 1);
    }
    error = "no data chunk";
    return false;
}

std::vector<std::int16_t> makeTone(double frequencyHz, double amplitude, std::size_t count) {
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // With amplitude in 0..1 the product stays within int16_t. At 12000 Hz and amplitude 0.5,
        // sample 1 is the peak: 16383.5 rounds to 16384.
        out[i] = static_cast<std::int16_t>(
            std::lround(32767.0 * amplitude * std::sin(kTwoPi * frequencyHz * i / 48000.0)));
    }
    return out;
}

}  // namespace vellantro::phonesim
