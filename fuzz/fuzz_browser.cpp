// Fuzzes what the browser phone server parses from a browser: the stream of binary
// audio frames (each through the same sequence check the transport applies), the first
// text message and the remote-button messages, and the known-browsers file. The first
// input byte picks the frame size the stream is cut into; the rest is the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/audio_sequence_check.h"
#include "web/browser_audio_frame.h"
#include "web/browser_message.h"
#include "web/browser_pairing.h"

namespace net = vellantro::net;
namespace web = vellantro::web;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // Mostly whole frames, sometimes a byte off either way.
    const std::size_t frame = web::kBrowserFrameBytes + data[0] % 3 - 1;
    ++data;
    --size;

    net::AudioSequenceCheck sequence;
    web::BrowserAudioFrame parsed;
    for (std::size_t at = 0; at < size; at += frame) {
        const std::size_t count = std::min(frame, size - at);
        if (web::parseBrowserAudioFrame(data + at, count, parsed) == web::BrowserFrameParse::Ok) {
            check(count == web::kBrowserFrameBytes && parsed.header.timestamp <= 0xFFFFFF &&
                  parsed.header.length == 2 * web::kBrowserFrameSamples);
            sequence.accept(parsed.header);
        }
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const web::BrowserHello hello = web::parseBrowserHello(text);
    if (hello.proof != web::BrowserProof::Malformed) {
        check(!hello.secret.empty() && hello.secret.find(' ') == std::string::npos);
    }
    if (const auto action = web::parseBrowserAction(text)) {
        check(*action >= 1 && *action <= 5);
    }

    // A known-browsers file reads back as what it writes.
    const std::vector<web::KnownBrowser> browsers = web::parseKnownBrowsers(text);
    check(browsers.size() <= web::BrowserPairing::kMaxBrowsers);
    for (const web::KnownBrowser& b : browsers) {
        check(b.keyHash.size() == 64 && !b.label.empty() &&
              b.label.size() <= web::BrowserPairing::kMaxLabelBytes && printable(b.label));
    }
    const std::vector<web::KnownBrowser> again =
        web::parseKnownBrowsers(web::serializeKnownBrowsers(browsers));
    check(again.size() == browsers.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        check(again[i].keyHash == browsers[i].keyHash && again[i].label == browsers[i].label &&
              again[i].lastSeen == browsers[i].lastSeen);
    }
    return 0;
}
