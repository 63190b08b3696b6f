/*
 * Turns one binary message of the phone page into the header and samples that a native audio
 * datagram would give. Size and fixed header bytes are checked before anything is written, so a
 * rejected message leaves the caller's frame untouched. Numbers are put together byte by byte,
 * which works for any alignment and byte order.
 */
#include "web/browser_audio_frame.h"

namespace vellantro::web {

namespace {

std::uint32_t readLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

const char* browserFrameParseName(BrowserFrameParse result) {
    switch (result) {
        case BrowserFrameParse::Ok:
            return "Ok";
        case BrowserFrameParse::WrongSize:
            return "WrongSize";
        case BrowserFrameParse::WrongHeader:
            return "WrongHeader";
    }
    return "Unknown";
}

BrowserFrameParse parseBrowserAudioFrame(const std::uint8_t* bytes, std::size_t count,
                                         BrowserAudioFrame& out) {
    if (bytes == nullptr || count != kBrowserFrameBytes) {
        return BrowserFrameParse::WrongSize;
    }
    if (bytes[0] != 'V' || bytes[1] != 1 || bytes[2] != 0 || bytes[3] != 0) {
        return BrowserFrameParse::WrongHeader;
    }
    out.header.type = static_cast<std::uint8_t>(net::MessageType::Audio);
    out.header.flags = 0;
    out.header.sequence = readLe32(bytes + 4);
    // Keeps the low 24 bits, so the position wraps: 0x01000005 becomes 5.
    out.header.timestamp = readLe32(bytes + 8) & 0xFFFFFF;
    out.header.length = static_cast<std::uint16_t>(2 * kBrowserFrameSamples);
    const std::uint8_t* p = bytes + kBrowserFrameHeaderBytes;
    for (std::int16_t& sample : out.samples) {
        // Through the unsigned type the top bit becomes the sign: FF FF gives -1.
        sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
        p += 2;
    }
    return BrowserFrameParse::Ok;
}

}  // namespace vellantro::web
