// Encoding and decoding of every message of the wire format. Any thread.
#include "net/protocol.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vellantro::net {

namespace {

// Multi-byte numbers in frame headers, discovery and DNS messages are big-endian. The readers
// check no bounds; the caller must have made sure the bytes are there.
std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t readU32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint8_t* writeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
    // Like the other write helpers, returns the position after what it wrote so calls can be
    // chained. None of them checks capacity; that is up to the encoder calling them.
    return p + 2;
}

std::uint8_t* writeU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
    return p + 4;
}

std::uint8_t* writeBytes(std::uint8_t* p, std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Skips one DNS name (labels or a compression pointer). False when it runs off the end.
bool skipDnsName(const std::uint8_t* bytes, std::size_t count, std::size_t& at) {
    // On success `at` stands on the first byte after the name. On failure its value is of no use
    // and the caller gives up on the message.
    while (at < count) {
        const std::uint8_t length = bytes[at];
        if (length == 0) {
            ++at;
            return true;
        }
        // Two set top bits mark a compression pointer, which takes two bytes and ends the name.
        // Its target is not followed, since only the length matters here, so pointers that form a
        // circle cannot trap the loop.
        if ((length & 0xC0) == 0xC0) {
            at += 2;
            return at <= count;
        }
        // Top bits 01 and 10 are not ordinary label lengths, so the name cannot be measured.
        if ((length & 0xC0) != 0) {
            return false;
        }
        // May step past `count`; the loop condition then ends the walk before another byte is
        // read, and the result is false.
        at += 1 + length;
    }
    return false;
}

// Writes each label behind its length byte and closes with the zero root label. isServiceQuestion
// compares kServiceNameBytes of this output, so that constant has to match what is written here.
std::uint8_t* writeServiceName(std::uint8_t* p) {
    *p++ = static_cast<std::uint8_t>(kServiceLabel.size());
    p = writeBytes(p, kServiceLabel);
    *p++ = static_cast<std::uint8_t>(kDomainLabel.size());
    p = writeBytes(p, kDomainLabel);
    *p++ = 0;
    return p;
}

// Adds no terminator of its own, because writeServiceName continues the same name and closes it.
std::uint8_t* writeInstanceName(std::uint8_t* p) {
    *p++ = static_cast<std::uint8_t>(kInstanceName.size());
    p = writeBytes(p, kInstanceName);
    return writeServiceName(p);
}

// Writes the ten bytes between a record's owner name and its data. The caller writes both of
// those, and dataLength must equal the data that follows, or a reader loses its place.
std::uint8_t* writeRecordFixed(std::uint8_t* p, std::uint16_t type, std::uint16_t dataLength) {
    p = writeU16(p, type);
    p = writeU16(p, 1);  // class IN, cache-flush bit clear
    p = writeU32(p, kDnsTtlSeconds);
    return writeU16(p, dataLength);
}

}  // namespace

// Decodes one strict UTF-8 sequence at `text[i]`; advances i. False on any malformed,
// overlong or surrogate sequence.
bool decodeUtf8(std::string_view text, std::size_t& i, char32_t& codePoint) {
    // The first byte is read without a size check, so the caller must pass i < text.size().
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t extra = 0;
    // These bounds apply to the second byte only; later ones are always 0x80 to 0xBF. Lead bytes
    // 0xC0 and 0xC1 fall through to the failure branch because they could only start overlong
    // forms.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        codePoint = lead & 0x0F;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        codePoint = lead & 0x07;
        // After 0xF0 the second byte starts at 0x90, giving U+10000 as the lowest value; after
        // 0xF4 it stops at 0x8F, giving U+10FFFF as the highest.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    // The sequence is cut off by the end of the text. On this and the other failures i stays where
    // it was, though codePoint may already have changed.
    if (i + extra >= text.size()) {
        return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            return false;
        }
        // Each further byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (c & 0x3F);
    }
    i += extra + 1;
    return true;
}

// ---- Frames ------------------------------------------------------------------------------

ParseResult parseFrame(const std::uint8_t* bytes, std::size_t count) {
    ParseResult result;
    // Incomplete means the caller should try again with more bytes; Invalid means more bytes will
    // not help. Only Complete fills in the frame.
    if (count < kFrameHeaderBytes) {
        result.status = ParseStatus::Incomplete;
        return result;
    }
    FrameHeader h;
    h.type = bytes[3];
    h.flags = bytes[4];
    h.sequence = readU32(bytes + 5);
    // The timestamp has three bytes on the wire, so it is put together by hand instead of with
    // readU32.
    h.timestamp = (std::uint32_t{bytes[9]} << 16) | (std::uint32_t{bytes[10]} << 8) | bytes[11];
    h.length = readU16(bytes + 12);
    // The header is judged before the payload is awaited, so a bad one is reported as soon as it
    // has arrived. An odd audio length is refused because samples are two bytes each.
    const bool invalid =
        bytes[0] != kFrameMagic0 || bytes[1] != kFrameMagic1 || bytes[2] != kProtocolVersion ||
        h.type < 1 || h.type > 6 || h.flags > kMaxFrameFlags ||
        (h.type == static_cast<std::uint8_t>(MessageType::Audio) && (h.length % 2) != 0);
    if (invalid) {
        result.status = ParseStatus::Invalid;
        return result;
    }
    if (count < kFrameHeaderBytes + h.length) {
        result.status = ParseStatus::Incomplete;
        return result;
    }
    result.status = ParseStatus::Complete;
    result.frame.header = h;
    // Points into the caller's buffer, so the frame is usable only while those bytes stay in
    // place.
    result.frame.payload = bytes + kFrameHeaderBytes;
    return result;
}

void encodeFrameHeader(const FrameHeader& header, std::uint8_t* out) {
    out[0] = kFrameMagic0;
    out[1] = kFrameMagic1;
    out[2] = kProtocolVersion;
    out[3] = header.type;
    out[4] = header.flags;
    writeU32(out + 5, header.sequence);
    // Higher bits are dropped to fit the three bytes: 0x01000005 is sent as 5.
    const std::uint32_t ts = header.timestamp & kTimestampMask;
    out[9] = static_cast<std::uint8_t>(ts >> 16);
    out[10] = static_cast<std::uint8_t>(ts >> 8);
    out[11] = static_cast<std::uint8_t>(ts);
    writeU16(out + 12, header.length);
}

std::size_t encodeFrame(MessageType type, std::uint32_t sequence, std::uint32_t timestamp,
                        const std::uint8_t* payload, std::size_t payloadLength, std::uint8_t* out,
                        std::size_t capacity) {
    // Zero means the frame did not fit and nothing was written. A successful call returns at least
    // the header size, so the two cannot be confused.
    if (payloadLength > kMaxFramePayloadBytes || capacity < kFrameHeaderBytes + payloadLength) {
        return 0;
    }
    FrameHeader h;
    h.type = static_cast<std::uint8_t>(type);
    h.sequence = sequence;
    h.timestamp = timestamp;
    h.length = static_cast<std::uint16_t>(payloadLength);
    encodeFrameHeader(h, out);
    // memcpy must not be given a null pointer even for zero bytes, so an empty payload may be
    // passed as null.
    if (payloadLength > 0) {
        std::memcpy(out + kFrameHeaderBytes, payload, payloadLength);
    }
    return kFrameHeaderBytes + payloadLength;
}

// ---- Identity and hello ------------------------------------------------------------------

bool isValidIdentity(std::string_view identity) {
    if (identity.size() != kIdentityLength) {
        return false;
    }
    for (std::size_t i = 0; i < kIdentityLength; ++i) {
        const char c = identity[i];
        // Hyphens separate groups of 8, 4, 4, 4 and 12 hex digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    // Only random (version 4) UUIDs pass: the third group starts with 4 and the fourth with 8, 9,
    // a or b, in either case.
    const char variant = identity[19];
    return identity[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' ||
                                   variant == 'b' || variant == 'A' || variant == 'B');
}

bool parseHello(const std::uint8_t* payload, std::size_t length, Hello& out) {
    // The payload is the identity, a label length byte, the label and a mode byte. The extra 1
    // demands at least one label byte, so the length byte can be read below.
    if (payload == nullptr || length < kHelloFixedBytes + 1) {
        return false;
    }
    const std::uint8_t labelLength = payload[kIdentityLength];
    // The length must match exactly, so trailing bytes are refused. This check also has to precede
    // the read of `mode`, whose position depends on labelLength.
    if (labelLength < 1 || labelLength > kMaxLabelBytes ||
        length != kHelloFixedBytes + labelLength) {
        return false;
    }
    const std::uint8_t mode = payload[kIdentityLength + 1 + labelLength];
    const std::string_view identity(reinterpret_cast<const char*>(payload), kIdentityLength);
    if (mode < kHelloModeMin || mode > kHelloModeMax || !isValidIdentity(identity)) {
        return false;
    }
    // `out` is written only after every check has passed, so a refused hello leaves it as it was.
    std::copy(identity.begin(), identity.end(), out.identity.begin());
    out.labelLength = labelLength;
    std::memcpy(out.label.data(), payload + kIdentityLength + 1, labelLength);
    out.mode = mode;
    return true;
}

std::size_t encodeHello(std::string_view identity, std::string_view label, std::uint8_t mode,
                        std::uint8_t* out, std::size_t capacity) {
    // Checks sizes only. The form of the identity and the range of the mode are tested on the
    // receiving side, in parseHello.
    if (identity.size() != kIdentityLength || label.empty() || label.size() > kMaxLabelBytes ||
        capacity < kHelloFixedBytes + label.size()) {
        return 0;
    }
    std::uint8_t* p = writeBytes(out, identity);
    *p++ = static_cast<std::uint8_t>(label.size());
    p = writeBytes(p, label);
    *p++ = mode;
    return static_cast<std::size_t>(p - out);
}

std::string_view helloResultName(std::uint8_t code) {
    switch (code) {
        case 0:
            return "accepted";
        case 1:
            return "rejected";
        case 2:
            return "pending_user_decision";
        case 3:
            return "refused_session_busy";
        case 4:
            return "refused_protocol_version";
        case 5:
            return "refused_stream_format";
        default:
            return "refused_malformed_identity";
    }
}

std::string helloReplyText(std::uint8_t code, std::uint16_t audioPort) {
    std::string text(helloResultName(code));
    // Only an acceptance carries the port, for example "accepted:5000"; other codes give the bare
    // name.
    if (code == static_cast<std::uint8_t>(HelloResult::Accepted)) {
        text += ':';
        text += std::to_string(audioPort);
    }
    return text;
}

bool isSupportedFormat(const StreamFormat& format) {
    return format.sampleRate == 48000 && format.bitsPerSample == 16 && format.channels == 1;
}

// ---- ControlState --------------------------------------------------------------------------

bool isForbiddenLabelCodeUnit(char16_t u) {
    // Surrogates are in the list so that half a pair cannot pass when the text is treated as
    // UTF-16. U+FFFD itself is also refused, so a label that passes isValidLabel never contains
    // the replacement character.
    return u <= 0x001F || (u >= 0x007F && u <= 0x009F) || u == 0x00AD ||
           (u >= 0x0600 && u <= 0x0605) || u == 0x061C || u == 0x06DD || u == 0x070F ||
           u == 0x08E2 || u == 0x180E || (u >= 0x200B && u <= 0x200F) ||
           (u >= 0x2028 && u <= 0x202E) || (u >= 0x2060 && u <= 0x206F) ||
           (u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF || (u >= 0xFFF9 && u <= 0xFFFB) ||
           u == 0xFFFD;
}

bool isValidLabel(std::string_view label) {
    // An empty label is valid here, unlike in a hello, which needs at least one byte.
    if (label.size() > kMaxLabelBytes) {
        return false;
    }
    std::size_t units = 0;
    for (std::size_t i = 0; i < label.size();) {
        char32_t cp = 0;
        if (!platform::decodeUtf8(label, i, cp)) {
            return false;
        }
        // Beyond the Basic Multilingual Plane a character needs surrogates, all forbidden.
        if (cp > 0xFFFF || isForbiddenLabelCodeUnit(static_cast<char16_t>(cp))) {
            return false;
        }
        ++units;
    }
    return units <= kMaxLabelBytes;
}

bool validateState(const ControlState& state) {
    if (state.reservedByte < 1 || state.reservedByte > 3) {
        return false;
    }
    for (std::size_t i = 0; i < kFavouriteCount; ++i) {
        const std::uint8_t a = state.actions[i];
        if (a < 1 || a > 5) {
            return false;
        }
        // Compares with the earlier entries only, which is enough to find a repeat: 2, 5, 2 fails
        // when the third entry meets the first.
        for (std::size_t j = 0; j < i; ++j) {
            if (state.actions[j] == a) {
                return false;
            }
        }
    }
    return std::all_of(state.labels.begin(), state.labels.end(),
                       [](const std::string& l) { return isValidLabel(l); });
}

std::size_t encodeState(const ControlState& state, std::uint8_t* out) {
    // Checked before the first write, so a throw leaves `out` untouched. There is no capacity
    // argument: the caller must provide room for the largest state.
    if (!validateState(state)) {
        throw std::invalid_argument("invalid_control_state");
    }
    std::uint8_t* p = out;
    *p++ = state.muted ? 1 : 0;
    *p++ = state.effectsOn ? 1 : 0;
    *p++ = state.reservedByte;
    for (std::uint8_t a : state.actions) {
        *p++ = a;
    }
    for (const std::string& label : state.labels) {
        *p++ = static_cast<std::uint8_t>(label.size());
        p = writeBytes(p, label);
    }
    return static_cast<std::size_t>(p - out);
}

void encodeAudioSamples(const std::int16_t* samples, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // The cast keeps the bit pattern, so -2 becomes 0xFFFE and is sent as FE FF. Samples go
        // low byte first, unlike the numbers in the frame header.
        const auto v = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<std::uint8_t>(v);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

void decodeAudioSamples(const std::uint8_t* payload, std::size_t count, std::int16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = payload + 2 * i;
        // Combining the bytes as unsigned and converting last restores the sign: FE FF gives -2
        // again.
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    }
}

std::size_t encodeActionAck(std::uint32_t ackSequence, const ControlState& state,
                            std::uint8_t* out) {
    // writeU32 runs first, as its result is the place where encodeState starts. An invalid state
    // therefore throws after the sequence has been written.
    return kAckSequenceBytes + encodeState(state, writeU32(out, ackSequence));
}

bool decodeState(const std::uint8_t* payload, std::size_t length, ControlState& out) {
    // The two switches must be exactly 0 or 1. The minimum length is tested before any byte is
    // read.
    if (payload == nullptr || length < kStateFixedBytes + kFavouriteCount ||
        length > kMaxStatePayloadBytes || payload[0] > 1 || payload[1] > 1) {
        return false;
    }
    ControlState s;
    s.muted = payload[0] == 1;
    s.effectsOn = payload[1] == 1;
    s.reservedByte = payload[2];
    std::copy(payload + 3, payload + 6, s.actions.begin());
    std::size_t at = kStateFixedBytes;
    for (std::string& label : s.labels) {
        // The order matters: the length byte is read only once `at` is known to be inside the
        // payload, and the label is copied only once its end is too.
        if (at >= length || payload[at] > kMaxLabelBytes || at + 1 + payload[at] > length) {
            return false;
        }
        label.assign(reinterpret_cast<const char*>(payload + at + 1), payload[at]);
        at += 1 + payload[at];
    }
    // Bytes left over after the last label make the payload invalid. validateState then applies
    // the same rules as encodeState, and `out` changes only if both checks pass.
    if (at != length || !validateState(s)) {
        return false;
    }
    out = std::move(s);
    return true;
}

// ---- Discovery ------------------------------------------------------------------------------

bool isDiscoveryQuery(const std::uint8_t* bytes, std::size_t count) {
    // The size is compared first so that memcmp and the version byte stay inside the datagram.
    return count == kDiscoveryQueryBytes &&
           std::memcmp(bytes, kDiscoveryQueryMagic.data(), kDiscoveryQueryMagic.size()) == 0 &&
           bytes[4] == kDiscoveryVersion;
}

void encodeDiscoveryQuery(std::uint8_t* out) {
    // A query has a fixed size; what follows the magic and the version stays zero instead of
    // carrying old buffer contents.
    std::memset(out, 0, kDiscoveryQueryBytes);
    writeBytes(out, kDiscoveryQueryMagic);
    out[4] = kDiscoveryVersion;
}

void encodeDiscoveryReply(std::uint16_t controlPort, std::uint8_t* out) {
    // The reply holds the magic in bytes 0 to 3, the version in 4, the port in 5 and 6, the name
    // length in 7 and the name from 8.
    std::uint8_t* p = writeBytes(out, kDiscoveryReplyMagic);
    *p++ = kDiscoveryVersion;
    p = writeU16(p, controlPort);
    *p++ = static_cast<std::uint8_t>(kInstanceName.size());
    writeBytes(p, kInstanceName);
}

bool parseDiscoveryReply(const std::uint8_t* bytes, std::size_t count, std::uint16_t& controlPort,
                         std::string& name) {
    // The name length must account for every byte after the first eight, so the copy below cannot
    // run past the datagram.
    if (count != kDiscoveryReplyBytes ||
        std::memcmp(bytes, kDiscoveryReplyMagic.data(), kDiscoveryReplyMagic.size()) != 0 ||
        bytes[4] != kDiscoveryVersion || bytes[7] != count - 8) {
        return false;
    }
    controlPort = readU16(bytes + 5);
    name.assign(reinterpret_cast<const char*>(bytes + 8), bytes[7]);
    return true;
}

bool isServiceQuestion(const std::uint8_t* bytes, std::size_t count, std::uint16_t& id) {
    // The top bit of byte 2 marks a response, which is ignored here; a message without questions
    // is ignored too.
    if (count < kDnsHeaderBytes || (bytes[2] & 0x80) != 0 || readU16(bytes + 4) == 0) {
        return false;
    }
    std::uint8_t expected[kServiceNameBytes];
    writeServiceName(expected);
    const std::size_t typeAt = kDnsHeaderBytes + kServiceNameBytes;
    // Only the first question is looked at, and its name must match byte for byte in uncompressed
    // form. The 4 covers the type and class behind it.
    if (count < typeAt + 4 ||
        std::memcmp(bytes + kDnsHeaderBytes, expected, kServiceNameBytes) != 0) {
        return false;
    }
    const std::uint16_t type = readU16(bytes + typeAt);
    if (type != kDnsTypePtr && type != kDnsTypeSrv) {
        return false;
    }
    id = readU16(bytes);
    return true;
}

std::size_t encodeDnsResponse(std::uint16_t id, std::uint16_t controlPort, std::uint8_t* out,
                              std::size_t capacity) {
    // One check covers all the writes below because the size of the response is fixed.
    if (capacity < kDnsResponseBytes) {
        return 0;
    }
    std::uint8_t* p = writeU16(out, id);
    p = writeU16(p, 0x8400);  // response, authoritative
    p = writeU16(p, 0);       // questions
    p = writeU16(p, 3);       // answers
    p = writeU16(p, 0);
    p = writeU16(p, 0);

    // The three answers lead from one to the next: PTR names the instance, SRV gives that
    // instance's port, and TXT gives the version.
    p = writeServiceName(p);
    p = writeRecordFixed(p, kDnsTypePtr, static_cast<std::uint16_t>(kInstanceNameBytes));
    p = writeInstanceName(p);

    p = writeInstanceName(p);
    p = writeRecordFixed(p, kDnsTypeSrv, static_cast<std::uint16_t>(kDnsSrvDataBytes));
    p = writeU16(p, 0);  // priority
    p = writeU16(p, 0);  // weight
    p = writeU16(p, controlPort);
    p = writeInstanceName(p);

    p = writeInstanceName(p);
    p = writeRecordFixed(p, kDnsTypeTxt, static_cast<std::uint16_t>(kDnsTxtDataBytes));
    *p++ = 3;
    // The length byte before this counts "v=" and one digit, so kDiscoveryVersion has to stay a
    // single digit.
    p = writeBytes(p, "v=");
    *p++ = static_cast<std::uint8_t>('0' + kDiscoveryVersion);
    return static_cast<std::size_t>(p - out);
}

std::size_t encodeServiceQuestion(std::uint16_t id, std::uint16_t type, std::uint8_t* out,
                                  std::size_t capacity) {
    const std::size_t size = kDnsHeaderBytes + kServiceNameBytes + 4;
    if (capacity < size) {
        return 0;
    }
    std::uint8_t* p = writeU16(out, id);
    p = writeU16(p, 0);  // standard query
    p = writeU16(p, 1);  // one question
    p = writeU16(p, 0);
    p = writeU16(p, 0);
    p = writeU16(p, 0);
    p = writeServiceName(p);
    p = writeU16(p, type);
    // Class IN. The returned position is not needed, since the size was worked out above.
    writeU16(p, 1);
    return size;
}

bool parseDnsServiceResponse(const std::uint8_t* bytes, std::size_t count, std::uint16_t& id,
                             std::uint16_t& controlPort) {
    if (count < kDnsHeaderBytes || (bytes[2] & 0x80) == 0) {
        return false;
    }
    const std::uint16_t questions = readU16(bytes + 4);
    const std::uint16_t answers = readU16(bytes + 6);
    std::size_t at = kDnsHeaderBytes;
    // Questions come before the answers and must be stepped over, each a name plus four bytes of
    // type and class.
    for (std::uint16_t q = 0; q < questions; ++q) {
        if (!skipDnsName(bytes, count, at) || at + 4 > count) {
            return false;
        }
        at += 4;
    }
    for (std::uint16_t a = 0; a < answers; ++a) {
        if (!skipDnsName(bytes, count, at) || at + kDnsRecordFixedBytes > count) {
            return false;
        }
        const std::uint16_t type = readU16(bytes + at);
        // The data length sits behind type (2 bytes), class (2) and TTL (4), hence offset 8.
        const std::uint16_t dataLength = readU16(bytes + at + 8);
        at += kDnsRecordFixedBytes;
        if (at + dataLength > count) {
            return false;
        }
        // SRV data starts with priority, weight and port at two bytes each, so six are needed to
        // read the port at offset 4. The first such record ends the search.
        if (type == kDnsTypeSrv && dataLength >= 6) {
            id = readU16(bytes);
            controlPort = readU16(bytes + at + 4);
            return true;
        }
        // Other records are passed over by their stated length; in a response from
        // encodeDnsResponse the PTR record comes before the SRV.
        at += dataLength;
    }
    return false;
}

}  // namespace vellantro::net
