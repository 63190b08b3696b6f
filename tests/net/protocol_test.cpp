// Wire format: frames, hello, state payload, discovery and DNS messages, the stream
// reassembler, the session slot and the audio sequence rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dns_question_bytes.h"
#include "net/audio_sequence_check.h"
#include "net/protocol.h"
#include "net/session_slot.h"
#include "net/stream_reassembler.h"
#include "support/realtime_probe.h"

namespace vellantro::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pins down the bytes and rules of the protocol by encoding a good message, comparing it with
// bytes written out by hand or parsing it back, and then breaking one thing at a time to see it
// refused. The message functions are stateless and work on the caller's buffers.
// StreamReassembler, SessionSlot and AudioSequenceCheck keep state, so they are driven through
// ordered steps whose results depend on the steps before. The last test runs frame handling under
// a probe and requires that it neither allocates nor enters the system.
constexpr std::string_view kIdentity = "3f2b8c1e-9d4a-4c6b-8e2f-1a2b3c4d5e6f";

// The type is a raw byte so that tests can give it by number. encodeFrame returns the length it
// wrote, which must fill the 14 header bytes plus payload exactly.
Bytes frame(std::uint8_t type, std::uint32_t sequence, std::uint32_t timestamp,
            const Bytes& payload) {
    Bytes out(kFrameHeaderBytes + payload.size());
    const std::size_t n = encodeFrame(static_cast<MessageType>(type), sequence, timestamp,
                                      payload.data(), payload.size(), out.data(), out.size());
    EXPECT_EQ(n, out.size());
    return out;
}

Bytes helloPayload(std::string_view identity, std::string_view label, std::uint8_t mode) {
    Bytes out(kMaxHelloPayloadBytes);
    out.resize(encodeHello(identity, label, mode, out.data(), out.size()));
    return out;
}

TEST(FrameParser, ClassifiesHeaders) {
    // Fifteen bytes: a 14-byte header and one payload byte. Each row overwrites at most one byte
    // or passes fewer of them.
    const Bytes good = frame(2, 7, 0x123456, {3});
    struct Row {
        const char* name;
        std::size_t offset;  // byte to overwrite, or SIZE_MAX
        std::uint8_t value;
        std::size_t count;
        ParseStatus expected;
    };
    // Types 0 and 7 fall outside the accepted range, and flags 4 is one above a value that passes.
    // Turning the type into 1, audio, makes the one-byte payload invalid, since 16-bit samples
    // need an even length. Too few bytes is Incomplete and not Invalid, because the rest may still
    // arrive on a stream.
    const Row rows[] = {
        {"complete", SIZE_MAX, 0, good.size(), ParseStatus::Complete},
        {"empty", SIZE_MAX, 0, 0, ParseStatus::Incomplete},
        {"13 bytes", SIZE_MAX, 0, 13, ParseStatus::Incomplete},
        {"header without payload", SIZE_MAX, 0, 14, ParseStatus::Incomplete},
        {"bad magic", 0, 'B', good.size(), ParseStatus::Invalid},
        {"bad magic 2", 1, 'W', good.size(), ParseStatus::Invalid},
        {"version 2", 2, 2, good.size(), ParseStatus::Invalid},
        {"version 0", 2, 0, good.size(), ParseStatus::Invalid},
        {"type 0", 3, 0, good.size(), ParseStatus::Invalid},
        {"type 7", 3, 7, good.size(), ParseStatus::Invalid},
        {"type 3 accepted", 3, 3, good.size(), ParseStatus::Complete},
        {"flags 3", 4, 3, good.size(), ParseStatus::Complete},
        {"flags 4", 4, 4, good.size(), ParseStatus::Invalid},
        {"audio odd length", 3, 1, good.size(), ParseStatus::Invalid},
    };
    for (const Row& row : rows) {
        Bytes b = good;
        if (row.offset != SIZE_MAX) {
            b[row.offset] = row.value;
        }
        EXPECT_EQ(parseFrame(b.data(), row.count).status, row.expected) << row.name;
    }
    const ParseResult r = parseFrame(good.data(), good.size());
    EXPECT_EQ(r.frame.header.type, 2);
    EXPECT_EQ(r.frame.header.sequence, 7u);
    EXPECT_EQ(r.frame.header.timestamp, 0x123456u);
    EXPECT_EQ(r.frame.header.length, 1);
    EXPECT_EQ(r.frame.payload[0], 3);
}

TEST(AudioPayload, SamplesAreLittleEndianBothWays) {
    const std::int16_t samples[] = {0x0102, -2, INT16_MIN, INT16_MAX};
    std::uint8_t bytes[sizeof samples];
    encodeAudioSamples(samples, 4, bytes);
    // The bytes are spelled out because a round trip alone would also pass if both directions used
    // the wrong order. For example, -2 is 0xFFFE and goes out as FE FF.
    const std::uint8_t expected[] = {0x02, 0x01, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    std::int16_t back[4] = {};
    decodeAudioSamples(bytes, 4, back);
    EXPECT_EQ(std::memcmp(back, samples, sizeof samples), 0);
}

TEST(Identity, FollowsVersion4Rule) {
    struct Row {
        std::string identity;
        bool valid;
    };
    // Index 14 must be the digit 4. Index 19 takes 8, 9, a or b in either case, so A passes and 7
    // does not.
    std::string upper19(kIdentity);
    upper19[19] = 'A';
    std::string seven19(kIdentity);
    seven19[19] = '7';
    std::string three14(kIdentity);
    three14[14] = '3';
    std::string dash(kIdentity);
    dash[8] = 'a';
    std::string nonHex(kIdentity);
    nonHex[0] = 'g';
    std::string upperHex(kIdentity);
    upperHex[0] = 'F';
    const Row rows[] = {
        {std::string(kIdentity), true},
        {upper19, true},
        {upperHex, true},
        {seven19, false},
        {three14, false},
        {dash, false},
        {nonHex, false},
        {std::string(kIdentity.substr(0, 35)), false},
        {std::string(kIdentity) + "0", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isValidIdentity(row.identity), row.valid) << row.identity;
    }
}

TEST(Hello, ParsesOnlyWellFormedPayloads) {
    Hello h;
    // The layout is 36 identity bytes, a length byte at index 36, the label and then the mode
    // byte, 43 bytes in all for Pixel. The edits below rely on these offsets.
    const Bytes good = helloPayload(kIdentity, "Pixel", 1);
    ASSERT_TRUE(parseHello(good.data(), good.size(), h));
    EXPECT_EQ(h.identityText(), kIdentity);
    EXPECT_EQ(h.labelText(), "Pixel");
    EXPECT_EQ(h.mode, 1);

    struct Row {
        const char* name;
        Bytes payload;
    };
    Bytes l0 = good;
    l0[36] = 0;
    // Built by hand to go one past the limit of 48: 36 + 1 + 49 + 1 = 87 bytes. The length byte
    // matches the label, so only the limit is broken.
    Bytes l49(kIdentity.begin(), kIdentity.end());
    l49.push_back(49);
    l49.insert(l49.end(), 49, 'x');
    l49.push_back(1);
    Bytes longer = good;
    longer.push_back(1);
    Bytes shorter = good;
    shorter.pop_back();
    Bytes mode0 = good;
    mode0.back() = 0;
    Bytes mode3 = good;
    mode3.back() = 3;
    Bytes badIdentity = good;
    badIdentity[14] = '3';
    const Row rows[] = {
        {"label length 0", l0},
        {"label length 49", l49},
        {"one byte too long", longer},
        {"one byte short", shorter},
        {"mode 0", mode0},
        {"mode 3", mode3},
        {"identity rule", badIdentity},
        {"empty", {}},
        {"38 bytes", Bytes(good.begin(), good.begin() + 38)},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(parseHello(row.payload.data(), row.payload.size(), h)) << row.name;
    }
    // The longest valid payload is 36 + 1 + 48 + 1 = 86 bytes. The temporary vector lives until
    // the call has returned, so its pointer stays good.
    EXPECT_TRUE(parseHello(helloPayload(kIdentity, std::string(48, 'y'), 2).data(), 86, h));
}

TEST(HelloReply, NamesEveryCode) {
    EXPECT_EQ(helloReplyText(0, 45878), "accepted:45878");
    EXPECT_EQ(helloReplyText(1, 45878), "rejected");
    EXPECT_EQ(helloReplyText(2, 1), "pending_user_decision");
    EXPECT_EQ(helloReplyText(3, 1), "refused_session_busy");
    EXPECT_EQ(helloReplyText(4, 1), "refused_protocol_version");
    EXPECT_EQ(helloReplyText(5, 1), "refused_stream_format");
    EXPECT_EQ(helloReplyText(6, 1), "refused_malformed_identity");
    EXPECT_EQ(helloReplyText(200, 1), "refused_malformed_identity");
}

// Encodes one code point without checking it, so that forbidden ones can be built too. U+20AC
// takes the three-byte branch: E2 from the top four bits, 82 from the middle six and AC from the
// low six. U+0000 gives a string holding one zero byte.
std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

TEST(ControlStateRules, RefusesEveryForbiddenCodeUnitAndNothingNearIt) {
    const std::pair<char32_t, char32_t> forbidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
        {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x08E2, 0x08E2}, {0x180E, 0x180E}, {0x200B, 0x200F},
        {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFD, 0xFFFD}};
    for (const auto& [first, last] : forbidden) {
        for (char32_t cp = first; cp <= last; ++cp) {
            EXPECT_FALSE(isValidLabel("a" + utf8(cp))) << std::hex << unsigned(cp);
        }
        // The neighbours just outside each range are allowed (0x20 after the C0 block).
        if (first > 0) {
            // Skipped for the range that starts at zero, where first - 1 would wrap around to a
            // huge value.
            EXPECT_TRUE(isValidLabel(utf8(first - 1))) << std::hex << unsigned(first - 1);
        }
        EXPECT_TRUE(isValidLabel(utf8(last + 1))) << std::hex << unsigned(last + 1);
    }
    for (char16_t u = 0xD800; u != 0xE000; ++u) {
        EXPECT_TRUE(isForbiddenLabelCodeUnit(u));
    }
    EXPECT_FALSE(isValidLabel(utf8(0x1F600)));       // emoji: surrogates in UTF-16
    EXPECT_FALSE(isValidLabel("\xED\xA0\x80"));      // encoded surrogate
    EXPECT_FALSE(isValidLabel("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidLabel("\xE2\x82"));          // truncated
    EXPECT_FALSE(isValidLabel("\x80"));              // lone continuation
    EXPECT_FALSE(isValidLabel("\xF4\x90\x80\x80"));  // above U+10FFFF
    // Sixteen characters of three bytes are 48 bytes, exactly the limit, which counts bytes and
    // not characters.
    std::string sixteenThreeByte;
    for (int i = 0; i < 16; ++i) {
        sixteenThreeByte += utf8(0x20AC);
    }
    EXPECT_TRUE(isValidLabel(sixteenThreeByte));
    EXPECT_TRUE(isValidLabel(std::string(48, 'a')));
    EXPECT_FALSE(isValidLabel(std::string(49, 'a')));
    EXPECT_TRUE(isValidLabel("Caf\xC3\xA9 \xC5\x9F"));
}

TEST(ControlStateRules, ValidatesFieldsAndRoundTrips) {
    ControlState s;
    EXPECT_TRUE(validateState(s));
    struct Row {
        const char* name;
        void (*change)(ControlState&);
    };
    // Each change is applied to a fresh default state, which is valid, so the changed field is the
    // only cause of a refusal. Actions must differ from each other and lie between 1 and 5.
    const Row invalid[] = {
        {"reserved 0", [](ControlState& c) { c.reservedByte = 0; }},
        {"reserved 4", [](ControlState& c) { c.reservedByte = 4; }},
        {"actions 1,1,2",
         [](ControlState& c) {
             c.actions = {1, 1, 2};
         }},
        {"action 0",
         [](ControlState& c) {
             c.actions = {0, 1, 2};
         }},
        {"action 6",
         [](ControlState& c) {
             c.actions = {1, 2, 6};
         }},
        {"tab in label", [](ControlState& c) { c.labels[1] = "a\tb"; }},
        {"U+200B in label", [](ControlState& c) { c.labels[2] = "a\xE2\x80\x8B"; }},
        {"49 bytes", [](ControlState& c) { c.labels[0] = std::string(49, 'x'); }},
    };
    std::uint8_t out[kMaxStatePayloadBytes];
    for (const Row& row : invalid) {
        ControlState c;
        row.change(c);
        EXPECT_FALSE(validateState(c)) << row.name;
        // Encoding must refuse the same states by throwing, so that none of them reaches the wire.
        // ADD_FAILURE is reached only when encodeState returns normally.
        try {
            encodeState(c, out);
            ADD_FAILURE() << row.name << " encoded";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid_control_state");
        }
    }

    s.muted = true;
    s.reservedByte = 3;
    s.actions = {5, 3, 1};
    s.labels = {"Airhorn", "", std::string(48, 'z')};
    const std::size_t n = encodeState(s, out);
    // Six fixed bytes, then each label behind its own length byte: 6 + 8 + 1 + 49 = 64. The empty
    // label still takes its length byte.
    ASSERT_EQ(n, 6u + (1 + 7) + 1 + (1 + 48));
    const std::uint8_t head[] = {1, 1, 3, 5, 3, 1, 7, 'A'};
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
    ControlState back;
    ASSERT_TRUE(decodeState(out, n, back));
    EXPECT_EQ(back, s);
    EXPECT_FALSE(decodeState(out, n - 1, back));
    // The first byte is the mute flag and must be 0 or 1; 2 is refused and not read as true.
    out[0] = 2;
    EXPECT_FALSE(decodeState(out, n, back));

    std::uint8_t ack[kMaxAckPayloadBytes];
    // An acknowledgement is the sequence, high byte first, followed by the same bytes as a state
    // payload, so decodeState can read it from just past the sequence.
    ASSERT_EQ(encodeActionAck(0x01020304, s, ack), kAckSequenceBytes + n);
    const std::uint8_t sequence[] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(ack, sequence, sizeof sequence), 0);
    ASSERT_TRUE(decodeState(ack + kAckSequenceBytes, n, back));
    EXPECT_EQ(back, s);
}

TEST(Discovery, QueryAndReplyBytes) {
    std::uint8_t q[kDiscoveryQueryBytes];
    encodeDiscoveryQuery(q);
    EXPECT_TRUE(isDiscoveryQuery(q, 32));
    EXPECT_FALSE(isDiscoveryQuery(q, 31));
    EXPECT_FALSE(isDiscoveryQuery(q, 33));
    q[4] = 2;
    EXPECT_FALSE(isDiscoveryQuery(q, 32));

    std::uint8_t r[kDiscoveryReplyBytes];
    encodeDiscoveryReply(45876, r);
    // Port 45876 is 0xB334 and goes out high byte first. The 9 before the name is its length.
    const std::uint8_t expected[] = {'V', 'L', 'D', 'R', 1,   0xB3, 0x34, 9,  'V',
                                     'e', 'l', 'l', 'a', 'n', 't',  'r',  'o'};
    EXPECT_EQ(std::memcmp(r, expected, sizeof expected), 0);
    std::uint16_t port = 0;
    std::string name;
    ASSERT_TRUE(parseDiscoveryReply(r, sizeof r, port, name));
    EXPECT_EQ(port, 45876);
    EXPECT_EQ(name, "Vellantro");
}

Bytes serviceQuestion(std::uint16_t type) {
    Bytes q(64);
    q.resize(encodeServiceQuestion(0xBEEF, type, q.data(), q.size()));
    return q;
}

TEST(Discovery, RecognisesOnlyTheServiceQuestion) {
    std::uint16_t id = 0;
    Bytes ptr = serviceQuestion(kDnsTypePtr);
    EXPECT_TRUE(isServiceQuestion(ptr.data(), ptr.size(), id));
    EXPECT_EQ(id, 0xBEEF);
    EXPECT_TRUE(isServiceQuestion(serviceQuestion(kDnsTypeSrv).data(), ptr.size(), id));

    const Bytes split = threeLabelServiceQuestion();
    Bytes response = ptr;
    response[2] |= 0x80;
    Bytes noQuestions = ptr;
    noQuestions[5] = 0;
    Bytes otherBytes = ptr;
    otherBytes[14] = 'V';
    Bytes compressed = ptr;
    compressed[12] = 0xC0;
    struct Row {
        const char* name;
        Bytes bytes;
    };
    // Byte 2 holds the response bit and byte 5 the low half of the question count. Byte 14 is the
    // second character of the first label, so a mere change to upper case is refused. 0xC0 at byte
    // 12 would start a compression pointer where a label length belongs. Cutting 3 bytes leaves
    // one byte of the type, and 11 bytes are short of the 12-byte DNS header.
    const Row rows[] = {
        {"three labels", split},
        {"TXT", serviceQuestion(kDnsTypeTxt)},
        {"A", serviceQuestion(1)},
        {"response bit", response},
        {"no question", noQuestions},
        {"other bytes in the label", otherBytes},
        {"compressed name", compressed},
        {"type cut off", Bytes(ptr.begin(), ptr.end() - 3)},
        {"11 bytes", Bytes(ptr.begin(), ptr.begin() + 11)},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(isServiceQuestion(row.bytes.data(), row.bytes.size(), id)) << row.name;
    }
}

TEST(Discovery, DnsResponseIsByteExact) {
    std::uint8_t out[kDnsBufferBytes];
    ASSERT_EQ(encodeDnsResponse(0x1234, 45876, out, sizeof out), 207u);
    Bytes expected = {0x12, 0x34, 0x84, 0x00, 0, 0, 0, 3, 0, 0, 0, 0};
    // Appends a name without compression. The service and protocol parts form one label of 15
    // bytes with a dot inside, and not two labels. A name takes 33 bytes with the instance in
    // front and 23 without it.
    const auto name = [&](bool instance) {
        if (instance) {
            expected.push_back(9);
            for (char c : std::string("Vellantro"))
                expected.push_back(c);
        }
        expected.push_back(15);
        for (char c : std::string("_vellantro._tcp"))
            expected.push_back(c);
        expected.push_back(5);
        for (char c : std::string("local"))
            expected.push_back(c);
        expected.push_back(0);
    };
    // Appends the ten bytes between a record's name and its data: type, class 1, a lifetime of 120
    // seconds and the data length. The fields are two, two, four and two bytes wide, high byte
    // first.
    const auto fixed = [&](std::uint8_t type, std::uint8_t length) {
        expected.insert(expected.end(), {0, type, 0, 1, 0, 0, 0, 120, 0, length});
    };
    name(false);
    fixed(12, 33);
    name(true);
    name(true);
    fixed(33, 39);
    expected.insert(expected.end(), {0, 0, 0, 0, 0xB3, 0x34});
    name(true);
    name(true);
    fixed(16, 4);
    expected.insert(expected.end(), {3, 'v', '=', '1'});
    // The 12 header bytes, 23 + 10 + 33 for the PTR record, 33 + 10 + 39 for SRV and 33 + 10 + 4
    // for TXT make 207.
    ASSERT_EQ(expected.size(), 207u);
    EXPECT_EQ(Bytes(out, out + 207), expected);

    std::uint16_t id = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(parseDnsServiceResponse(out, 207, id, port));
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(port, 45876);
    // The SRV record ends at byte 160, so 150 bytes cut into its target name. The port, at offsets
    // 125 and 126, is already there, but the response is still refused.
    EXPECT_FALSE(parseDnsServiceResponse(out, 150, id, port));
}

TEST(StreamReassembler, SkipsGarbageAndSplitsFrames) {
    StreamReassembler r;
    Bytes stream = {'x', 'A', 'V', 2, 'A'};  // garbage, a wrong version, a lone 'A'
    const Bytes f1 = frame(2, 1, 0, {1});
    const Bytes f2 = frame(6, 2, 0, {9, 8, 7});
    Bytes bad = frame(2, 3, 0, {1});
    bad[3] = 9;  // "AV" 1 with an invalid type: skipped byte by byte
    // The lone A is followed directly by the A that starts this frame. The scan may give up only
    // one byte there, or it would lose the frame.
    stream.insert(stream.end(), f1.begin(), f1.end());
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), f2.begin(), f2.end());

    // Feed one byte at a time: frames come out whole and in order.
    std::vector<std::uint32_t> sequences;
    Frame f;
    for (std::uint8_t b : stream) {
        ASSERT_TRUE(r.append(&b, 1));
        while (r.next(f)) {
            sequences.push_back(f.header.sequence);
            if (f.header.sequence == 2) {
                EXPECT_EQ(Bytes(f.payload, f.payload + 3), Bytes({9, 8, 7}));
            }
        }
    }
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(r.buffered(), 0u);
}

TEST(StreamReassembler, DropsBacklogThatCannotFit) {
    StreamReassembler r;
    // The largest frame is 14 + 65535 = 65549 bytes. One byte more is refused even by an empty
    // buffer.
    Bytes big(kMaxFrameBytes + 1, 'z');
    EXPECT_FALSE(r.append(big.data(), big.size()));
    // A maximal frame announced but not complete, then more than the rest of the buffer.
    Bytes header = frame(3, 1, 0, {});
    header[12] = 0xFF;
    header[13] = 0xFF;
    ASSERT_TRUE(r.append(header.data(), header.size()));
    Frame f;
    EXPECT_FALSE(r.next(f));
    Bytes filler(kMaxFrameBytes - header.size(), 0);
    ASSERT_TRUE(r.append(filler.data(), filler.size()));
    ASSERT_TRUE(r.next(f));
    EXPECT_EQ(f.header.length, 0xFFFF);
    ASSERT_TRUE(r.append(header.data(), header.size()));
    filler.push_back(0);
    EXPECT_FALSE(r.append(filler.data(), filler.size()));  // 14 unread + 65536 > capacity
    // The refused append also throws away the 14 bytes already buffered. The next frame is then
    // read from its own start, and not as payload of the one that was never completed.
    EXPECT_EQ(r.buffered(), 0u);
    const Bytes after = frame(2, 9, 0, {1});
    ASSERT_TRUE(r.append(after.data(), after.size()));
    ASSERT_TRUE(r.next(f));
    EXPECT_EQ(f.header.sequence, 9u);
}

TEST(SessionSlot, AdmitsOnePhoneAndCountsRefusals) {
    SessionSlot slot;
    std::uint64_t id = 0;
    StreamFormat bad;
    bad.sampleRate = 44100;
    // The numbers are the reply codes that helloReplyText names: 6 for the identity, 4 for the
    // version, 5 for the format, 3 for busy and 0 for accepted.
    EXPECT_EQ(slot.admit("not-an-identity", 1, 2, true, {}, id), 6);
    EXPECT_EQ(slot.admit(kIdentity, 1, 2, false, {}, id), 4);
    EXPECT_EQ(slot.admit(kIdentity, 1, 2, true, bad, id), 5);
    EXPECT_EQ(slot.lastRefusal(), 5);
    ASSERT_EQ(slot.admit(kIdentity, 0x7F000001, 4000, true, {}, id), 0);
    // Refusals use up no id: the first admitted phone gets 1 after three refusals.
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(slot.peerAddress(), 0x7F000001u);
    EXPECT_EQ(slot.identity(), kIdentity);
    EXPECT_EQ(slot.admit(kIdentity, 1, 2, true, {}, id), 3);
    slot.release(7);  // another session's id leaves the slot alone
    EXPECT_TRUE(slot.active());
    slot.release(1);
    EXPECT_FALSE(slot.active());
    ASSERT_EQ(slot.admit(kIdentity, 1, 2, true, {}, id), 0);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(slot.admitted(), 2u);
    EXPECT_EQ(slot.refused(), 4u);
    EXPECT_EQ(slot.lastRefusal(), 3);
}

// Masks the timestamp to 24 bits so that callers can add past the wrap. The length counts payload
// bytes, two per sample: 960 is 480 samples.
FrameHeader audioHeader(std::uint32_t seq, std::uint32_t ts, std::uint16_t len,
                        std::uint8_t type = 1) {
    FrameHeader h;
    h.type = type;
    h.sequence = seq;
    h.timestamp = ts & kTimestampMask;
    h.length = len;
    return h;
}

struct SequenceStep {
    FrameHeader header;
    AudioVerdict verdict;
};

void runSequenceSteps(AudioSequenceCheck& check, const std::vector<SequenceStep>& steps) {
    for (const SequenceStep& s : steps) {
        EXPECT_STREQ(audioVerdictName(check.check(s.header)), audioVerdictName(s.verdict))
            << "seq " << s.header.sequence << " ts " << s.header.timestamp;
    }
}

TEST(AudioSequenceCheck, FollowsSequenceAndTimestampTable) {
    using V = AudioVerdict;
    AudioSequenceCheck check;
    // After 480 samples at 1000 the next datagram is due at 1480. A lost datagram may have held 1
    // to 725 samples, as payloads go up to 1450 bytes, so two lost ones allow 2 to 1450 on top of
    // the 480. The one accepted at 2920 holds 725 samples, so 3645 follows. Refused steps leave
    // the expected position as it was.
    runSequenceSteps(check, {
                                {audioHeader(10, 1000, 0), V::Malformed},       // empty
                                {audioHeader(10, 1000, 1451), V::Malformed},    // odd
                                {audioHeader(10, 1000, 1452), V::Malformed},    // too long
                                {audioHeader(10, 1000, 960, 2), V::Malformed},  // not audio
                                {audioHeader(10, 1000, 960), V::Accepted},      // first
                                {audioHeader(11, 1479, 960), V::Implausible},   // one short
                                {audioHeader(11, 1480, 960), V::Accepted},      // 480 later
                                // Two lost: the timestamp moves 480 + 2 .. 480 + 1450.
                                {audioHeader(14, 1480 + 480 + 1, 960), V::Implausible},
                                {audioHeader(14, 1480 + 480 + 1451, 960), V::Implausible},
                                {audioHeader(14, 1480 + 480 + 960, 1450), V::Accepted},
                                {audioHeader(14, 4000, 2), V::Late},      // same sequence
                                {audioHeader(10, 0, 2), V::Late},         // older
                                {audioHeader(15, 3645, 2), V::Accepted},  // 725 after 2920
                                {audioHeader(16, 3646, 2), V::Accepted},
                            });
    EXPECT_EQ(check.lateTotal(), 2u);
    EXPECT_EQ(check.implausibleTotal(), 3u);
    // The timestamp wraps at 24 bits.
    check.reset();
    // 0xFFFF00 + 480 passes the top and becomes 0xE0, which must still count as 480 later.
    // Sequence 5 then covers two lost datagrams and comes 3 * 480 after sequence 2.
    EXPECT_TRUE(check.accept(audioHeader(1, 0xFFFF00, 960)));
    EXPECT_TRUE(check.accept(audioHeader(2, 0xFFFF00 + 480, 960)));
    EXPECT_TRUE(check.accept(audioHeader(5, 0xFFFF00 + 480 * 4, 960)));
}

// One datagram from anywhere on the network must never silence the phone: whether its
// jump is implausible (dropped) or plausible (believed), the real sequence wins.
TEST(AudioSequenceCheck, ForgedJumpNeverSilencesTheRealStream) {
    using V = AudioVerdict;
    struct Case {
        const char* name;
        FrameHeader forged;
        std::vector<SequenceStep> after;
    };
    const std::uint32_t ts = 100 * 480;
    // In the first two cases the forged header does not fit and the expected position stays, so
    // 101 is accepted at once. In the third, 110 at ten steps of 480 fits nine lost datagrams and
    // moves the position. That makes 101 and 102 late, and 103, the third in a row on their track,
    // takes the stream back. In the last case the header numbered 1 begins such a track itself, so
    // 2 is its second and 4, despite the gap, its third.
    const std::vector<Case> cases = {
        {"far sequence, next timestamp",
         audioHeader(0xFFFFFFF0u, ts + 480, 960),
         {{audioHeader(101, ts + 480, 960), V::Accepted},
          {audioHeader(102, ts + 960, 960), V::Accepted}}},
        {"near sequence, timestamp far ahead",
         audioHeader(103, ts + 480 * 3 + 48001, 960),
         {{audioHeader(101, ts + 480, 960), V::Accepted},
          {audioHeader(102, ts + 960, 960), V::Accepted}}},
        {"plausible jump is believed, then the real track takes over",
         audioHeader(110, ts + 480 * 10, 960),
         {{audioHeader(101, ts + 480, 960), V::Late},
          {audioHeader(102, ts + 960, 960), V::Late},
          {audioHeader(103, ts + 1440, 960), V::Resynchronised},
          {audioHeader(104, ts + 1920, 960), V::Accepted}}},
        {"a phone that restarts its numbering is followed",
         audioHeader(1, 0, 960),
         {{audioHeader(2, 480, 960), V::Late},
          {audioHeader(4, 1440, 960), V::Resynchronised},
          {audioHeader(5, 1920, 960), V::Accepted}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSequenceCheck check;
        ASSERT_TRUE(check.accept(audioHeader(100, ts, 960)));
        const AudioVerdict forged = check.check(c.forged);
        EXPECT_NE(forged, V::Malformed);
        runSequenceSteps(check, c.after);
    }
}

// A reordered datagram is late, and the in-order ones between it and its neighbours
// keep the stream: no resynchronisation on ordinary reordering.
TEST(AudioSequenceCheck, ReorderingCountsLateWithoutResynchronising) {
    AudioSequenceCheck check;
    for (std::uint32_t round = 0; round < 20; ++round) {
        const std::uint32_t base = 1 + round * 2;
        // base + 1 overtakes base: base + 1 is believed (one lost), base is late.
        EXPECT_TRUE(check.accept(audioHeader(base + 1, (base + 1) * 480, 960)));
        // The late ones, 1, 3, 5 and so on, would make a track of their own with one lost each
        // time; the accepted ones between them keep it from taking over.
        EXPECT_EQ(check.check(audioHeader(base, base * 480, 960)), AudioVerdict::Late);
    }
    EXPECT_EQ(check.resyncTotal(), 0u);
    EXPECT_EQ(check.lateTotal(), 20u);
}

TEST(ReceivePath, FrameHandlingAllocatesNothingAndMakesNoSystemCall) {
    StreamReassembler reassembler;
    AudioSequenceCheck check;
    // The vectors are built before the probe starts, so their allocations stay out of the report.
    const Bytes stream = frame(2, 1, 0, {1});
    const Bytes datagram = frame(1, 1, 0, Bytes(960, 7));
    std::uint64_t frames = 0;
    const testing::RealtimeReport report = testing::runRealtimeProbe([&] {
        for (std::uint32_t i = 0; i < 100; ++i) {
            reassembler.append(stream.data(), stream.size());
            Frame f;
            while (reassembler.next(f)) {
                ++frames;
            }
            const ParseResult r = parseFrame(datagram.data(), datagram.size());
            // A copy of the header gets a rising sequence and a matching timestamp, since the same
            // datagram a second time would be late.
            FrameHeader h = r.frame.header;
            h.sequence = i + 1;
            h.timestamp = i * 480;
            frames += check.accept(h) ? 1 : 0;
        }
    });
    // 100 control frames and 100 accepted datagrams. The count also shows that the probed code did
    // its work, without which zero allocations would mean nothing.
    EXPECT_EQ(frames, 200u);
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.syscalls, 0u) << report.firstSyscall;
}

}  // namespace
}  // namespace vellantro::net
