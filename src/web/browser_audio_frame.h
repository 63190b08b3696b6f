// The binary WebSocket message the phone page sends every 10 ms: a 12-byte header
// ('V', version 1, two zero bytes, sequence and sample position as little-endian
// 32-bit numbers) and exactly 480 little-endian 16-bit mono samples at 48 kHz.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "net/protocol.h"

namespace vellantro::web {

inline constexpr std::size_t kBrowserFrameHeaderBytes = 12;
inline constexpr std::size_t kBrowserFrameSamples = 480;
inline constexpr std::size_t kBrowserFrameBytes =
    kBrowserFrameHeaderBytes + 2 * kBrowserFrameSamples;

enum class BrowserFrameParse : std::uint8_t {
    Ok = 0,
    WrongSize = 1,    // not exactly one frame
    WrongHeader = 2,  // magic, version or reserved bytes
};

[[nodiscard]] const char* browserFrameParseName(BrowserFrameParse result);

struct BrowserAudioFrame {
    // As the native audio datagram would carry it, so the same sequence check applies:
    // the sample position's low 24 bits are the timestamp.
    net::FrameHeader header;
    std::array<std::int16_t, kBrowserFrameSamples> samples{};
};

[[nodiscard]] BrowserFrameParse parseBrowserAudioFrame(const std::uint8_t* bytes, std::size_t count,
                                                       BrowserAudioFrame& out);

}  // namespace vellantro::web
