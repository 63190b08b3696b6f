// The wire format shared by the host and phonesim: control and audio frames, the hello
// and its reply, the ControlState payload, and the discovery query, reply and DNS
// messages. Pure functions over byte buffers; no sockets, no allocation except where a
// std::string is returned. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellantro::net {

// ---- Ports (the host's defaults; tests bind port 0) --------------------------------
inline constexpr std::uint16_t kDefaultControlPort = 45876;
inline constexpr std::uint16_t kDefaultResponderPort = 45877;
inline constexpr std::uint16_t kDefaultAudioPort = 45878;
inline constexpr std::uint16_t kDefaultDnsPort = 5353;

// ---- Frames ------------------------------------------------------------------------
// Header (14 bytes, big-endian): magic "AV", version, type, flags, sequence (4),
// timestamp (3, 24 bits), payload length (2), then the payload.
inline constexpr std::uint8_t kFrameMagic0 = 0x41;  // 'A'
inline constexpr std::uint8_t kFrameMagic1 = 0x56;  // 'V'
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderBytes = 14;
inline constexpr std::size_t kMaxFramePayloadBytes = 65535;
inline constexpr std::size_t kMaxFrameBytes = kFrameHeaderBytes + kMaxFramePayloadBytes;
inline constexpr std::uint8_t kMaxFrameFlags = 3;
inline constexpr std::uint32_t kTimestampMask = 0xFFFFFF;
static_assert(kMaxFrameBytes == 65549, "one maximal frame is 65549 bytes");

enum class MessageType : std::uint8_t {
    Audio = 1,      // UDP phone -> host: s16le mono samples
    Action = 2,     // TCP phone -> host: one action code
    Reserved = 3,   // accepted by the parser, ignored: a phone sends it to keep a quiet session
    Hello = 4,      // TCP both ways: hello, and the host's result text
    ActionAck = 5,  // TCP host -> phone: acknowledged sequence + state payload
    State = 6,      // TCP host -> phone: state payload
};

struct FrameHeader {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;  // 24 bits used
    std::uint16_t length = 0;
};

struct Frame {
    FrameHeader header;
    const std::uint8_t* payload = nullptr;  // header.length bytes, points into the input
};

enum class ParseStatus : std::uint8_t { Incomplete, Invalid, Complete };

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    Frame frame;  // valid when status is Complete
};

// Checks, in order: at least 14 bytes (else Incomplete); magic, version, type 1..6,
// flags <= 3, audio with an even length (else Invalid); length + 14 bytes present (else
// Incomplete).
ParseResult parseFrame(const std::uint8_t* bytes, std::size_t count);

// Writes the 14-byte header; the timestamp is cut to 24 bits.
void encodeFrameHeader(const FrameHeader& header, std::uint8_t* out);

// Header plus payload into `out`; returns the bytes written or 0 when capacity is short
// or the payload is longer than 65535 bytes.
std::size_t encodeFrame(MessageType type, std::uint32_t sequence, std::uint32_t timestamp,
                        const std::uint8_t* payload, std::size_t payloadLength, std::uint8_t* out,
                        std::size_t capacity);

// ---- Audio ---------------------------------------------------------------------------
inline constexpr std::size_t kMaxAudioPayloadBytes = 1450;  // at most 725 samples
inline constexpr std::size_t kMaxAudioSamples = kMaxAudioPayloadBytes / 2;
inline constexpr std::size_t kDatagramBufferBytes = 2048;
static_assert(kFrameHeaderBytes + kMaxAudioPayloadBytes <= kDatagramBufferBytes,
              "a valid audio datagram fits the receive buffer");

// Audio payloads carry signed 16-bit samples, little-endian. Each writes 2 * count bytes
// or `count` samples; no allocation, any thread.
void encodeAudioSamples(const std::int16_t* samples, std::size_t count, std::uint8_t* out);
void decodeAudioSamples(const std::uint8_t* payload, std::size_t count, std::int16_t* out);

// ---- Identity and hello --------------------------------------------------------------
inline constexpr std::size_t kIdentityLength = 36;
inline constexpr std::size_t kMaxLabelBytes = 48;
inline constexpr std::size_t kHelloFixedBytes = 38;  // identity + L + mode
inline constexpr std::size_t kMaxHelloPayloadBytes = kHelloFixedBytes + kMaxLabelBytes;
inline constexpr std::uint8_t kHelloModeMin = 1;
inline constexpr std::uint8_t kHelloModeMax = 2;
static_assert(kMaxHelloPayloadBytes == 86, "hello: 36 identity, 1 length, 48 label, 1 mode");

// Canonical version-4 UUID text: 36 characters, '-' at 8, 13, 18, 23, hex digits
// elsewhere (either case), '4' at 14, one of 89abAB at 19.
bool isValidIdentity(std::string_view identity);

struct Hello {
    std::array<char, kIdentityLength> identity{};  // as received, case kept
    std::uint8_t labelLength = 0;
    std::array<char, kMaxLabelBytes> label{};
    std::uint8_t mode = 0;

    std::string_view identityText() const { return {identity.data(), identity.size()}; }
    std::string_view labelText() const { return {label.data(), labelLength}; }
};

// Parses a hello payload: total length L + 38, L 1..48, mode 1 or 2, identity rule.
// False for anything else.
bool parseHello(const std::uint8_t* payload, std::size_t length, Hello& out);

// The hello payload the phone sends; returns its length, or 0 when the label is empty
// or longer than 48 bytes, the identity is not 36 bytes, or capacity is short.
std::size_t encodeHello(std::string_view identity, std::string_view label, std::uint8_t mode,
                        std::uint8_t* out, std::size_t capacity);

// ---- Hello reply ---------------------------------------------------------------------
enum class HelloResult : std::uint8_t {
    Accepted = 0,
    Rejected = 1,
    PendingUserDecision = 2,
    RefusedSessionBusy = 3,
    RefusedProtocolVersion = 4,
    RefusedStreamFormat = 5,
    RefusedMalformedIdentity = 6,  // and every code above
};

inline constexpr std::size_t kMaxHelloReplyBytes = 128;

// "accepted", "rejected", ...; codes 6 and above name "refused_malformed_identity".
std::string_view helloResultName(std::uint8_t code);

// The reply text: the result name, and for code 0 ":" and the decimal audio port.
std::string helloReplyText(std::uint8_t code, std::uint16_t audioPort);

// ---- Stream format -------------------------------------------------------------------
struct StreamFormat {
    std::uint32_t sampleRate = 48000;
    std::uint8_t bitsPerSample = 16;
    std::uint8_t channels = 1;
};

// Only 48000 Hz, 16 bit, mono is served.
bool isSupportedFormat(const StreamFormat& format);

// ---- ControlState --------------------------------------------------------------------
inline constexpr std::uint8_t kActionToggleMute = 1;
inline constexpr std::uint8_t kActionToggleEffects = 2;
inline constexpr std::uint8_t kActionFavourite1 = 3;
inline constexpr std::uint8_t kActionFavourite3 = 5;
inline constexpr std::uint8_t kActionWholeState = 0;  // inside the host only
inline constexpr std::size_t kFavouriteCount = 3;
inline constexpr std::size_t kStateFixedBytes = 6;
inline constexpr std::size_t kMaxStatePayloadBytes =
    kStateFixedBytes + kFavouriteCount * (1 + kMaxLabelBytes);
inline constexpr std::size_t kAckSequenceBytes = 4;
inline constexpr std::size_t kMaxAckPayloadBytes = kAckSequenceBytes + kMaxStatePayloadBytes;
static_assert(kMaxStatePayloadBytes == 153, "state payload: 6 fixed bytes + 3 x 49");
static_assert(kMaxAckPayloadBytes == 157, "ack payload: 4-byte sequence + state");

// The remote-control state shared by the phone, the studio and the hotkeys.
struct ControlState {
    bool muted = false;
    bool effectsOn = true;
    std::uint8_t reservedByte = 1;  // 1..3, never changed by the host
    std::array<std::uint8_t, kFavouriteCount> actions{1, 2, 3};
    std::array<std::string, kFavouriteCount> labels;  // UTF-8 favourite labels

    bool operator==(const ControlState&) const = default;
};

// Decodes one strict UTF-8 character at `text[i]` and advances i past it. False on a
// malformed, overlong, truncated or surrogate sequence (i is then unchanged).
bool decodeUtf8(std::string_view text, std::size_t& i, char32_t& codePoint);

// A label code unit the phone cannot be asked to show (controls, invisible formatting,
// bidirectional overrides, surrogates, noncharacters used as markers).
bool isForbiddenLabelCodeUnit(char16_t unit);

// Empty, or at most 48 bytes of strict UTF-8 decoding to at most 48 UTF-16 code units,
// none of them forbidden.
bool isValidLabel(std::string_view label);

// reservedByte 1..3, three distinct actions in 1..5, every label valid.
bool validateState(const ControlState& state);

// The state payload into `out` (at least kMaxStatePayloadBytes); returns its length.
// Raises std::invalid_argument "invalid_control_state" for a state validateState refuses.
std::size_t encodeState(const ControlState& state, std::uint8_t* out);

// The ActionAck payload into `out` (at least kMaxAckPayloadBytes): the acknowledged
// sequence, big-endian, then the state payload. Returns its length; raises as encodeState.
std::size_t encodeActionAck(std::uint32_t ackSequence, const ControlState& state,
                            std::uint8_t* out);

// Reads a state payload back (phonesim). False unless it is exactly one valid state.
bool decodeState(const std::uint8_t* payload, std::size_t length, ControlState& out);

// ---- Discovery: the responder's own query and reply ----------------------------------
inline constexpr std::size_t kDiscoveryQueryBytes = 32;
inline constexpr std::size_t kDiscoveryReplyBytes = 17;
inline constexpr std::uint8_t kDiscoveryVersion = 1;
inline constexpr std::string_view kDiscoveryQueryMagic = "VLDQ";
inline constexpr std::string_view kDiscoveryReplyMagic = "VLDR";
inline constexpr std::string_view kInstanceName = "Vellantro";
static_assert(kDiscoveryReplyBytes == 4 + 1 + 2 + 1 + kInstanceName.size(),
              "reply: magic, version, port, name length, name");

// Exactly 32 bytes, "VLDQ", version 1; the rest is not examined.
bool isDiscoveryQuery(const std::uint8_t* bytes, std::size_t count);
void encodeDiscoveryQuery(std::uint8_t* out);                             // 32 bytes
void encodeDiscoveryReply(std::uint16_t controlPort, std::uint8_t* out);  // 17 bytes
// Reads a reply (phonesim): false unless it is exactly a 17-byte version-1 reply.
bool parseDiscoveryReply(const std::uint8_t* bytes, std::size_t count, std::uint16_t& controlPort,
                         std::string& name);

// ---- Discovery: DNS --------------------------------------------------------------------
inline constexpr std::string_view kServiceLabel = "_vellantro._tcp";  // one label
inline constexpr std::string_view kDomainLabel = "local";
inline constexpr std::uint32_t kDnsMulticastGroup = 0xE00000FB;  // 224.0.0.251
inline constexpr std::uint16_t kDnsTypePtr = 12;
inline constexpr std::uint16_t kDnsTypeSrv = 33;
inline constexpr std::uint16_t kDnsTypeTxt = 16;
inline constexpr std::uint32_t kDnsTtlSeconds = 120;
inline constexpr std::size_t kDnsHeaderBytes = 12;
inline constexpr std::size_t kServiceNameBytes =
    1 + kServiceLabel.size() + 1 + kDomainLabel.size() + 1;
inline constexpr std::size_t kInstanceNameBytes = 1 + kInstanceName.size() + kServiceNameBytes;
inline constexpr std::size_t kDnsRecordFixedBytes = 10;  // type, class, TTL, data length
inline constexpr std::size_t kDnsSrvDataBytes = 6 + kInstanceNameBytes;
inline constexpr std::size_t kDnsTxtDataBytes = 4;
inline constexpr std::size_t kDnsResponseBytes =
    kDnsHeaderBytes + (kServiceNameBytes + kDnsRecordFixedBytes + kInstanceNameBytes) +
    (kInstanceNameBytes + kDnsRecordFixedBytes + kDnsSrvDataBytes) +
    (kInstanceNameBytes + kDnsRecordFixedBytes + kDnsTxtDataBytes);
inline constexpr std::size_t kDnsBufferBytes = 512;
static_assert(kServiceNameBytes == 23 && kInstanceNameBytes == 33, "uncompressed names");
static_assert(kDnsResponseBytes == 207, "PTR + SRV + TXT answer");
static_assert(kDnsResponseBytes <= kDnsBufferBytes, "the answer fits one DNS datagram");

// A question for the service: at least 12 bytes, response bit clear, question count
// > 0, the first question's name exactly "_vellantro._tcp" "local" (uncompressed),
// then type PTR or SRV (class not examined). Gives the question's ID.
bool isServiceQuestion(const std::uint8_t* bytes, std::size_t count, std::uint16_t& id);

// The 207-byte answer (PTR, SRV, TXT "v=1"); returns its length (0 if capacity short).
std::size_t encodeDnsResponse(std::uint16_t id, std::uint16_t controlPort, std::uint8_t* out,
                              std::size_t capacity);

// A one-question query for the service (phonesim); returns its length.
std::size_t encodeServiceQuestion(std::uint16_t id, std::uint16_t type, std::uint8_t* out,
                                  std::size_t capacity);

// Reads an answer (phonesim): the ID and the SRV record's port. False when there is no
// SRV record or the message is malformed.
bool parseDnsServiceResponse(const std::uint8_t* bytes, std::size_t count, std::uint16_t& id,
                             std::uint16_t& controlPort);

}  // namespace vellantro::net
