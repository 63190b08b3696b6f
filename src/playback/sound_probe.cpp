// WAV chunk walk, MP3 frame walk (ID3v2/ID3v1, Xing/Info, LAME trim) and Ogg page walk
// (CRC, serial, sequence). Runs on the importing thread; no decoder is involved.
#include "playback/sound_probe.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "playback/byte_order.h"
#include "playback/stream_io.h"

namespace vellantro::playback {
namespace {

// The largest page a segment table can describe: 27 header bytes, 255 table entries and 255
// segments of 255 bytes each. probeOgg sizes its one buffer by this, so a page always fits.
constexpr std::size_t kMaxOggPageBytes = 27 + 255 + 255 * 255;  // 65307
// Above the longest frame parseMp3Header can compute, which is 1441 bytes: 320 kbps at 32 kHz
// gives 144000 * 320 / 32000 = 1440, plus one padding byte.
constexpr std::size_t kMaxMp3FrameBytes = 2048;
constexpr std::uint64_t kId3v1Bytes = 128;
constexpr std::int64_t kMp3DecoderDelaySamples = 529;

// Entry i is the remainder left after shifting byte i, placed in the top eight bits, through the
// polynomial. For i = 1 seven shifts only move the bit up to 0x80000000, and the eighth drops it
// and leaves 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> makeOggCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
        }
        table[i] = r;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kOggCrcTable = makeOggCrcTable();

// One MPEG audio frame header, decoded.
struct Mp3Header {
    bool valid = false;
    int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t length = 0;  // bytes, header included
    bool protectedByCrc = false;
};

// Reads exactly four bytes at h and leaves `valid` false for anything but a Layer III header with
// a known bitrate and rate. Callers must test `valid` before using the other fields, and must
// still check that `length` fits the file.
Mp3Header parseMp3Header(const std::uint8_t* h) {
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    static constexpr std::uint32_t kMpeg1Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                                     112, 128, 160, 192, 224, 256, 320};
    static constexpr std::uint32_t kMpeg2Kbps[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                                     64, 80, 96, 112, 128, 144, 160};
    Mp3Header out;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return out;
    const int version = (h[1] >> 3) & 3;
    // Version value 1 is reserved, and the layer bits must be 01, which means Layer III.
    if (version == 1 || (h[1] & 6) != 2)
        return out;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // Bitrate index 0 is the free format, whose length can't be computed from the header, and 15
    // is forbidden. Rate index 3 is reserved. This also keeps both table lookups in range.
    if (bitrateIndex < 1 || bitrateIndex > 14 || rateIndex == 3)
        return out;
    // The rate table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so
    // index 0 gives 44100, 22050 or 11025.
    const std::uint32_t divisor = version == 3 ? 1 : (version == 2 ? 2 : 4);
    out.version = version;
    out.sampleRate = kRates[rateIndex] / divisor;
    out.channels = (h[3] >> 6) == 3 ? 1 : 2;
    const std::uint32_t kbps = version == 3 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    // Bytes per frame are samples / 8 * bitrate / rate: 1152 samples give the factor 144000 with
    // kbps, 576 give 72000. At 128 kbps and 44100 Hz the division truncates 417.96 to 417, and the
    // padding bit makes some frames 418.
    const std::uint32_t factor = version == 3 ? 144000 : 72000;
    out.length = factor * kbps / out.sampleRate + ((h[2] >> 1) & 1);
    out.protectedByCrc = (h[1] & 1) == 0;
    out.valid = true;
    return out;
}

struct XingResult {
    bool present = false;
    bool malformed = false;
    std::uint32_t frameCount = 0;
    std::int64_t trim = 0;
    bool hasEncoderTrim = false;  // a LAME extension gave delay and padding
};

// Looks for a Xing/Info header (and a LAME extension) in the first frame's bytes.
XingResult parseXing(const std::uint8_t* frame, std::uint32_t length, const Mp3Header& h) {
    XingResult out;
    // The tag sits right after the side information, whose size depends on version and channel
    // count. For MPEG-1 stereo without a CRC the offset is 4 + 32 = 36; a CRC moves it to 38.
    const std::uint32_t sideInfo =
        h.version == 3 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const std::uint32_t offset = 4 + (h.protectedByCrc ? 2 : 0) + sideInfo;
    // A frame too short for the tag name and flags is an ordinary audio frame, not a malformed
    // one.
    if (length < offset + 8)
        return out;
    const std::uint8_t* tag = frame + offset;
    if (std::memcmp(tag, "Xing", 4) != 0 && std::memcmp(tag, "Info", 4) != 0)
        return out;
    out.present = true;
    const std::uint32_t flags = be32(tag + 4);
    const std::uint32_t w = flags & 0xFF;
    // The frame count bit must be set, because probeMp3 compares that count with its own, and bits
    // 4 to 7 must be clear. Bits above the low byte are ignored.
    if ((w & 0xF1) != 1 || length < offset + 12) {
        out.malformed = true;
        return out;
    }
    out.frameCount = be32(tag + 8);
    // The optional fields follow in fixed order: a 4-byte stream size, a 100-byte seek table and a
    // 4-byte quality value. With all flags set the extension starts at offset + 12 + 108.
    std::uint32_t p = offset + 12;
    if (w & 2)
        p += 4;
    if (w & 4)
        p += 100;
    if (w & 8)
        p += 4;
    if (p >= length) {
        out.malformed = true;
        return out;
    }
    // A zero byte here means that no encoder extension follows; the header is still good, with a
    // trim of 0. Otherwise all 36 bytes of the extension must lie inside the frame.
    if (frame[p] != 0) {
        if (length - p < 36) {
            out.malformed = true;
            return out;
        }
        // Delay and padding are two 12-bit numbers packed into three bytes, so the middle byte
        // gives its high half to the delay and its low half to the padding.
        const std::int64_t delay = (frame[p + 21] << 4) | (frame[p + 22] >> 4);
        const std::int64_t padding = ((frame[p + 22] & 15) << 8) | frame[p + 23];
        out.hasEncoderTrim = true;
        // The decoder's own 529 samples of delay come off the start, and the same amount of the
        // padding is used up by it at the end. Delay 576 with padding 1105 gives 576 + 529 + 576 =
        // 1681, the plain sum of both. With padding below 529 the end part stays at 0 instead of
        // going negative.
        out.trim = delay + kMp3DecoderDelaySamples +
                   std::max<std::int64_t>(padding - kMp3DecoderDelaySamples, 0);
    }
    return out;
}

constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
constexpr std::size_t kExtensibleFormatBytes = 40;
// The sub-format GUID of integer PCM and IEEE float after its leading format code.
constexpr std::uint8_t kSubFormatGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The plain format code (1 or 3) a WAVE_FORMAT_EXTENSIBLE "fmt " payload of 40 bytes
// stands for. Valid bits fill the container from the top, so the container decodes as
// it is; a channel mask naming more speakers than the file has channels is corrupt.
ImportCode extensibleEncoding(const std::uint8_t* fmt, std::uint32_t channels, std::uint16_t bits,
                              std::uint16_t& encoding) {
    const std::uint16_t extraBytes = le16(fmt + 16);
    const std::uint16_t validBits = le16(fmt + 18);
    const std::uint32_t mask = le32(fmt + 20);
    const std::uint16_t subFormat = le16(fmt + 24);
    // The extension must announce at least its 22 bytes, and the valid bits must lie between 1 and
    // the container size.
    if (extraBytes < 22 || validBits == 0 || validBits > bits ||
        static_cast<std::uint32_t>(std::popcount(mask)) > channels) {
        return ImportCode::Corrupt;
    }
    // The first two bytes of the GUID carry the format code and the other 14 must match the common
    // tail. Integer samples may use fewer valid bits than the container, as in 24 in 32, but float
    // must fill it.
    if (std::memcmp(fmt + 26, kSubFormatGuidTail, sizeof kSubFormatGuidTail) != 0 ||
        (subFormat != 1 && subFormat != 3) || (subFormat == 3 && validBits != bits)) {
        return ImportCode::Unsupported;
    }
    encoding = subFormat;
    return ImportCode::Ok;
}

// The offset of the first MPEG frame: after an ID3v2 tag when there is one.
ImportCode mp3AudioStart(std::FILE* stream, std::uint64_t size, std::uint64_t& start) {
    std::uint64_t pos = 0;
    std::uint8_t id3[10];
    // Files under 10 bytes can't hold a tag header, so they skip the tag test and start at 0,
    // leaving the frame walk to judge them.
    if (size >= 10 && !readAt(stream, 0, id3, sizeof id3))
        return ImportCode::Corrupt;
    if (size >= 10 && std::memcmp(id3, "ID3", 3) == 0) {
        // Each size byte carries seven bits, so a set top bit is invalid. Only major versions 2 to
        // 4 are accepted.
        if (id3[6] >= 128 || id3[7] >= 128 || id3[8] >= 128 || id3[9] >= 128 || id3[3] < 2 ||
            id3[3] > 4) {
            return ImportCode::Corrupt;
        }
        // The stored size leaves out the 10-byte header. Size bytes 0, 0, 2, 1 mean 2 * 128 + 1 =
        // 257, so audio starts at 267.
        pos = 10 + ((static_cast<std::uint64_t>(id3[6]) << 21) | (id3[7] << 14) | (id3[8] << 7) |
                    id3[9]);
        // Only version 2.4 can flag a footer, another 10 bytes that the stored size doesn't count.
        if (id3[3] == 4 && (id3[5] & 0x10) != 0)
            pos += 10;
    }
    // On Ok the start is strictly below the size, so callers can subtract it from the size without
    // wrapping.
    if (pos >= size)
        return ImportCode::Corrupt;
    start = pos;
    return ImportCode::Ok;
}

}  // namespace

std::uint32_t oggCrc(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    for (std::size_t i = 0; i < size; ++i) {
        // The byte leaving at the top of the register, combined with the next data byte, picks the
        // table entry. Feeding a buffer in pieces gives the same result as feeding it whole, as
        // long as the returned value is passed back in.
        crc = (crc << 8) ^ kOggCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

ImportCode probeWav(std::FILE* stream, std::uint64_t size, SoundInfo& info, WavLayout* layout) {
    std::uint8_t head[12];
    if (size <= 11 || !readAt(stream, 0, head, sizeof head))
        return ImportCode::Corrupt;
    // The RIFF size plus its 8-byte header must equal the file size exactly, so truncated files
    // and files with bytes appended after the RIFF chunk are both refused.
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        static_cast<std::uint64_t>(le32(head + 4)) + 8 != size) {
        return ImportCode::Corrupt;
    }
    bool haveFormat = false;
    bool haveData = false;
    WavLayout found;
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;
    std::uint64_t pos = 12;
    while (pos < size) {
        std::uint8_t chunk[8];
        if (size - pos < 8 || !readAt(stream, pos, chunk, sizeof chunk))
            return ImportCode::Corrupt;
        const std::uint64_t chunkSize = le32(chunk + 4);
        // Compared by subtraction from what is left after the chunk header; the check above
        // guarantees at least 8 bytes, so this can't wrap.
        if (chunkSize > size - pos - 8)
            return ImportCode::Corrupt;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t fmt[kExtensibleFormatBytes];
            // Only the 16 bytes common to every variant are read here. The rest of `fmt` stays
            // uninitialised unless the extensible branch fills it.
            if (haveFormat || chunkSize < 16 || !readAt(stream, pos + 8, fmt, 16)) {
                return ImportCode::Corrupt;
            }
            haveFormat = true;
            std::uint16_t encoding = le16(fmt);
            channels = le16(fmt + 2);
            sampleRate = le32(fmt + 4);
            const std::uint32_t byteRate = le32(fmt + 8);
            const std::uint16_t blockAlign = le16(fmt + 12);
            const std::uint16_t bits = le16(fmt + 14);
            if (encoding == kWaveFormatExtensible) {
                // The remaining 24 bytes start at pos + 8 + 16. They are needed before
                // extensibleEncoding runs, which replaces the extensible code with 1 or 3 so that
                // the checks below see a plain format.
                if (chunkSize < kExtensibleFormatBytes ||
                    !readAt(stream, pos + 24, fmt + 16, kExtensibleFormatBytes - 16)) {
                    return ImportCode::Corrupt;
                }
                if (const ImportCode code = extensibleEncoding(fmt, channels, bits, encoding);
                    code != ImportCode::Ok) {
                    return code;
                }
            }
            const bool pcmOk =
                encoding == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool floatOk = encoding == 3 && bits == 32;
            if (!pcmOk && !floatOk)
                return ImportCode::Unsupported;
            // For stereo 16-bit at 44100 Hz the block is 2 * 16 / 8 = 4 bytes and the byte rate
            // 176400. The zero test also refuses a file with no channels, which would otherwise
            // match a block of 0 and lead to a division by zero in the data branch. The product is
            // formed in 64 bits so that a huge rate can't wrap into a match.
            if (blockAlign == 0 || blockAlign != channels * bits / 8u ||
                byteRate != static_cast<std::uint64_t>(sampleRate) * blockAlign) {
                return ImportCode::Corrupt;
            }
            found.encoding = encoding;
            found.bitsPerSample = bits;
            found.blockAlign = blockAlign;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The format must come first, because the block size is needed to count frames. A
            // second data chunk or a partial last frame is corrupt.
            if (!haveFormat || haveData || chunkSize % found.blockAlign != 0) {
                return ImportCode::Corrupt;
            }
            haveData = true;
            found.dataOffset = pos + 8;
            frames = chunkSize / found.blockAlign;
        }
        // Chunks are padded to an even length and the pad byte isn't counted in the size: a 5-byte
        // chunk advances 8 + 5 + 1 = 14. An odd last chunk without its pad byte runs past the end
        // and fails the next test.
        pos += 8 + chunkSize + (chunkSize & 1);
        if (pos > size)
            return ImportCode::Corrupt;
    }
    if (!haveData || frames == 0)
        return ImportCode::Corrupt;
    // The outputs are written only here, so a failing probe leaves `info` and `layout` as they
    // were.
    info.channels = channels;
    info.sampleRate = sampleRate;
    info.frames = frames;
    if (layout != nullptr)
        *layout = found;
    return ImportCode::Ok;
}

ImportCode probeMp3(std::FILE* stream, std::uint64_t size, SoundInfo& info) {
    std::uint64_t pos = 0;
    if (const ImportCode start = mp3AudioStart(stream, size, pos); start != ImportCode::Ok)
        return start;

    Mp3Header first;
    XingResult xing;
    std::uint64_t frameCount = 0;
    std::vector<std::uint8_t> firstFrame(kMaxMp3FrameBytes);
    // Frames must follow one another without a gap up to the end of the file or a closing ID3v1
    // tag; there is no search for the next sync.
    while (pos < size) {
        std::uint8_t raw[4];
        if (size - pos < 4 || !readAt(stream, pos, raw, sizeof raw))
            return ImportCode::Corrupt;
        // The tag counts only when exactly 128 bytes remain. It is tested before the header parse,
        // which would reject its first byte as a lost sync.
        if (size - pos == kId3v1Bytes && std::memcmp(raw, "TAG", 3) == 0)
            break;
        const Mp3Header h = parseMp3Header(raw);
        // The length is checked against the file and the buffer before the read below and before
        // `pos` moves, which keeps `size - pos` from wrapping.
        if (!h.valid || h.length <= 3 || h.length > size - pos || h.length > kMaxMp3FrameBytes)
            return ImportCode::Corrupt;
        if (frameCount == 0) {
            first = h;
            // Only the first frame is read whole, since only it can hold the Xing header; the
            // later ones need just their four header bytes.
            if (!readAt(stream, pos, firstFrame.data(), h.length))
                return ImportCode::Corrupt;
            xing = parseXing(firstFrame.data(), h.length, h);
            if (xing.malformed)
                return ImportCode::Corrupt;
        } else if (h.sampleRate != first.sampleRate || h.channels != first.channels) {
            return ImportCode::Corrupt;
        }
        ++frameCount;
        pos += h.length;
    }
    if (frameCount < 2)
        return ImportCode::Corrupt;
    const std::uint64_t samplesPerFrame = first.version == 3 ? 1152 : 576;
    std::uint64_t frames = frameCount * samplesPerFrame;
    if (xing.present) {
        // The count in the header leaves out the frame that carries it, so a file of 100 frames
        // must say 99.
        if (xing.frameCount != frameCount - 1)
            return ImportCode::Corrupt;
        // The first frame carries the Xing header, not audio.
        const std::int64_t remaining = static_cast<std::int64_t>(frames) -
                                       static_cast<std::int64_t>(samplesPerFrame) - xing.trim;
        // For 100 MPEG-1 frames and a trim of 1681 this is 115200 - 1152 - 1681 = 112367. The
        // arithmetic is signed so that a trim longer than the audio shows up as a negative number.
        if (remaining <= 0)
            return ImportCode::Corrupt;
        frames = static_cast<std::uint64_t>(remaining);
    }
    info.sampleRate = first.sampleRate;
    info.channels = first.channels;
    info.frames = frames;
    return ImportCode::Ok;
}

bool mp3HasEncoderTrim(std::FILE* stream, std::uint64_t size) {
    std::uint64_t pos = 0;
    std::uint8_t raw[4];
    // Any failure, unreadable or malformed input included, answers false. The order matters: `pos`
    // holds a start inside the file only after mp3AudioStart returned Ok.
    if (mp3AudioStart(stream, size, pos) != ImportCode::Ok || size - pos < 4 ||
        !readAt(stream, pos, raw, sizeof raw))
        return false;
    const Mp3Header h = parseMp3Header(raw);
    std::uint8_t frame[kMaxMp3FrameBytes];
    if (!h.valid || h.length > size - pos || h.length > sizeof frame ||
        !readAt(stream, pos, frame, h.length))
        return false;
    const XingResult xing = parseXing(frame, h.length, h);
    return xing.present && xing.hasEncoderTrim;
}

ImportCode probeOgg(std::FILE* stream, std::uint64_t size, SoundInfo& info) {
    std::vector<std::uint8_t> page(kMaxOggPageBytes);
    std::uint64_t pos = 0;
    std::uint32_t index = 0;
    std::uint32_t serial = 0;
    bool ended = false;
    std::int64_t frames = 0;
    while (pos < size) {
        if (ended)
            return ImportCode::Corrupt;  // data after the end of the stream
        if (size - pos < 27 || !readAt(stream, pos, page.data(), 27))
            return ImportCode::Corrupt;
        if (std::memcmp(page.data(), "OggS", 4) != 0 || page[4] != 0)
            return ImportCode::Corrupt;
        const std::size_t segments = page[26];
        // This read and the one for the body continue from where the previous one left the stream,
        // so nothing may move the file position between them.
        if (size - pos < 27 + segments ||
            (segments > 0 && std::fread(page.data() + 27, 1, segments, stream) != segments)) {
            return ImportCode::Corrupt;
        }
        // Each table entry is a segment length from 0 to 255, and their sum is the body size.
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += page[27 + i];
        const std::size_t pageSize = 27 + segments + body;
        if (size - pos < pageSize ||
            (body > 0 && std::fread(page.data() + 27 + segments, 1, body, stream) != body)) {
            return ImportCode::Corrupt;
        }
        // The checksum is computed over the page with its own field set to zero, so the stored
        // value is saved before it is cleared.
        const std::uint32_t stored = le32(page.data() + 22);
        std::memset(page.data() + 22, 0, 4);
        if (oggCrc(page.data(), pageSize) != stored)
            return ImportCode::Corrupt;
        // Page numbers must run from 0 without gaps or repeats.
        if (le32(page.data() + 18) != index)
            return ImportCode::Corrupt;
        const std::uint8_t type = page[5];
        if (index == 0) {
            // The first page must be flagged as a stream start and nothing else, and hold one
            // 30-byte packet, the Vorbis identification header: 27 + 1 + 30 = 58 bytes. The packet
            // begins at byte 28, which puts the channel count at 39 and the sample rate at 40.
            if (type != 2 || segments != 1 || page[27] != 30 || pageSize < 58 || page[28] != 1 ||
                std::memcmp(page.data() + 29, "vorbis", 6) != 0) {
                return ImportCode::Unsupported;
            }
            info.channels = page[39];
            info.sampleRate = le32(page.data() + 40);
            serial = le32(page.data() + 14);
        } else if (le32(page.data() + 14) != serial || (type & 2) != 0) {
            return ImportCode::Unsupported;
        }
        if (type & 4) {
            ended = true;
            // The position stored in the last page is the number of samples per channel up to its
            // end, so no packet needs decoding. Values with the top bit set turn negative here and
            // are refused after the loop.
            frames = static_cast<std::int64_t>(le64(page.data() + 6));
        }
        pos += pageSize;
        ++index;
    }
    if (!ended || frames <= 0)
        return ImportCode::Corrupt;
    info.frames = static_cast<std::uint64_t>(frames);
    return ImportCode::Ok;
}

std::string soundExtensionOf(const std::filesystem::path& path) {
    std::string name;
    // Converting a file name to UTF-8 can throw; a name that can't be converted counts as having
    // no extension.
    try {
        const std::u8string u8 = path.filename().u8string();
        name.assign(u8.begin(), u8.end());
    } catch (const std::exception&) {
        return {};
    }
    if (name == "." || name == "..")
        return {};
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".wav", is a hidden file without an extension.
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot);
    // Cuts off a stream name after a colon, so "a.WAV:x" yields ".wav".
    const std::size_t colon = ext.find(':');
    if (colon != std::string::npos)
        ext.resize(colon);
    // Only ASCII letters are folded, so the result doesn't depend on the locale.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

ImportCode probeSound(std::FILE* stream, std::uint64_t size, const std::filesystem::path& path,
                      SoundInfo& info) {
    if (size > kMaxFileBytes)
        return ImportCode::TooLarge;
    const std::string ext = soundExtensionOf(path);
    std::uint8_t magic[4] = {};
    if (size >= 4 && !readAt(stream, 0, magic, sizeof magic))
        return ImportCode::Corrupt;
    // The content counts as well as the name: a FLAC file renamed to ".wav" gets the Flac code
    // instead of being reported as a corrupt WAV.
    if (ext == ".flac" || (size >= 4 && std::memcmp(magic, "fLaC", 4) == 0)) {
        return ImportCode::Flac;
    }
    // Collected in a local copy, so `info` stays untouched unless every check passes.
    SoundInfo probed;
    ImportCode code = ImportCode::Unsupported;
    if (ext == ".wav") {
        probed.format = SoundFormat::Wav;
        code = probeWav(stream, size, probed);
    } else if (ext == ".mp3") {
        probed.format = SoundFormat::Mp3;
        code = probeMp3(stream, size, probed);
    } else if (ext == ".ogg") {
        probed.format = SoundFormat::Ogg;
        code = probeOgg(stream, size, probed);
    }
    if (code != ImportCode::Ok)
        return code;
    if (probed.sampleRate < kMinSampleRateHz || probed.sampleRate > kMaxSampleRateHz ||
        (probed.channels != 1 && probed.channels != 2)) {
        return ImportCode::Unsupported;
    }
    // Comparing frames with seconds times rate avoids a division that would round a slightly too
    // long sound down to the limit.
    if (probed.frames > kMaxSeconds * probed.sampleRate)
        return ImportCode::TooLong;
    // A sound of exactly the threshold length is already streamed.
    probed.tier = probed.frames >= kStreamingFromSeconds * probed.sampleRate ? SoundTier::Streaming
                                                                             : SoundTier::Memory;
    info = probed;
    return ImportCode::Ok;
}

}  // namespace vellantro::playback
