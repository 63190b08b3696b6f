// Fuzzes the control protocol's parsers as the network thread meets them: the stream
// reassembler fed in chunks with every frame's hello or state payload parsed, single
// datagrams through the frame parser and the audio rule, and DNS questions and answers.
// The first input byte picks the chunk size; the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/audio_sequence_check.h"
#include "net/protocol.h"
#include "net/stream_reassembler.h"

namespace net = vellantro::net;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void parsePayload(const net::Frame& f) {
    net::Hello hello;
    if (net::parseHello(f.payload, f.header.length, hello)) {
        check(net::isValidIdentity(hello.identityText()));
        check(hello.labelLength >= 1 && hello.labelLength <= net::kMaxLabelBytes);
    }
    net::ControlState state;
    if (net::decodeState(f.payload, f.header.length, state)) {
        // A state that decodes re-encodes to exactly the same bytes.
        std::uint8_t out[net::kMaxStatePayloadBytes];
        const std::size_t n = net::encodeState(state, out);
        check(n == f.header.length && std::memcmp(out, f.payload, n) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] * 8u;
    ++data;
    --size;

    static auto reassembler = std::make_unique<net::StreamReassembler>();
    reassembler->clear();
    for (std::size_t at = 0; at < size; at += chunk) {
        reassembler->append(data + at, std::min(chunk, size - at));
        net::Frame f;
        while (reassembler->next(f)) {
            check(f.header.type >= 1 && f.header.type <= 6 && f.header.flags <= 3);
            parsePayload(f);
        }
        check(reassembler->buffered() <= net::StreamReassembler::kCapacityBytes);
    }

    const net::ParseResult r = net::parseFrame(data, size);
    if (r.status == net::ParseStatus::Complete) {
        check(net::kFrameHeaderBytes + r.frame.header.length <= size);
        net::AudioSequenceCheck audio;
        audio.accept(r.frame.header);
    }

    net::Hello hello;
    if (net::parseHello(data, size, hello)) {
        check(net::isValidIdentity(hello.identityText()));
    }

    std::uint16_t id = 0, port = 0;
    if (net::isServiceQuestion(data, size, id)) {
        std::uint8_t answer[net::kDnsBufferBytes];
        check(net::encodeDnsResponse(id, 1, answer, sizeof answer) == net::kDnsResponseBytes);
        check(net::parseDnsServiceResponse(answer, net::kDnsResponseBytes, id, port) && port == 1);
    }
    net::parseDnsServiceResponse(data, size, id, port);
    std::string name;
    net::parseDiscoveryReply(data, size, port, name);
    net::isDiscoveryQuery(data, size);
    net::isValidLabel(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
