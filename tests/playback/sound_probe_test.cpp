// Probe tables: extension and FLAC rules, the WAV chunk walk, the MP3 frame walk with
// its tags and trim, the Ogg page walk, and the rate, channel, length and tier limits.
#include <gtest/gtest.h>

#include "playback/sound_probe.h"
#include "sound_test_files.h"

namespace vellantro::playback {
namespace {

using testing::Bytes;
using testing::probeBytes;

// The name is kept apart from the bytes because the extension decides which format is probed; a
// row can pair any content with any name.
struct Case {
    const char* name;
    Bytes bytes;
    const char* fileName;
    ImportCode code;
    std::uint64_t frames = 0;  // checked when code is Ok
};

void runTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto out = probeBytes(c.bytes, c.fileName);
        EXPECT_EQ(out.code, c.code) << c.name;
        // Frames are compared only when both codes are Ok. If the codes differ, that is already
        // reported, and the frame count of a refused file means nothing.
        if (c.code == ImportCode::Ok && out.code == ImportCode::Ok) {
            EXPECT_EQ(out.info.frames, c.frames) << c.name;
        }
    }
}

Bytes withRiffSize(Bytes b, std::int64_t delta) {
    // A RIFF size counts the bytes after the first 8 and is stored at offset 4, lowest byte first.
    // A delta of 0 would give the right value; -1 makes the header claim one byte less than the
    // file has.
    const std::uint32_t size = static_cast<std::uint32_t>(b.size() - 8 + delta);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return b;
}

TEST(WavProbe, ChunkWalkTable) {
    using testing::riffWave;
    using testing::wavFile;
    using testing::wavFormat;
    using testing::WavShape;
    const WavShape mono{};
    const Bytes samples = testing::wavSamples(mono, testing::sineSample);
    Bytes twelveBit = wavFormat(mono);
    // Offsets in the format chunk: 0 format tag, 2 channels, 4 sample rate, 8 byte rate, 12 block
    // align, 14 bits per sample. The variants below change one field each and leave the rest
    // consistent.
    twelveBit[14] = 12;
    Bytes shortExtensible = wavFormat(mono);
    // The two bytes form the tag 0xFFFE, which announces the extensible layout, but the chunk
    // keeps its plain length and has no extension to read.
    shortExtensible[0] = 0xFE;
    shortExtensible[1] = 0xFF;
    Bytes badAlign = wavFormat(mono);
    // 16-bit mono needs a block align of 2, so 4 contradicts the channels and bits in the same
    // chunk.
    badAlign[12] = 4;
    Bytes badByteRate = wavFormat(mono);
    badByteRate[8] ^= 1;
    Bytes oddSamples = samples;
    // Leaves half a 16-bit sample at the end, so the data size is no multiple of the block align.
    oddSamples.pop_back();
    Bytes truncated = wavFile(mono);
    // The sizes in the headers stay as they were, so the data chunk now claims 10 bytes that the
    // file does not have.
    truncated.resize(truncated.size() - 10);
    Bytes trailing = wavFile(mono);
    trailing.push_back(0);

    // The codes follow one line: a well-formed file of a kind that is not handled, such as 12-bit
    // or 64-bit float samples, is Unsupported, while a file that contradicts itself is Corrupt.
    // Chunks of other types are skipped with their pad byte, but fmt and data must each occur
    // once, in that order, and the RIFF size must end exactly at the end of the file.
    runTable({
        {"16-bit mono", wavFile(mono), "a.wav", ImportCode::Ok, 4800},
        {"8-bit stereo", wavFile({44100, 2, 8, 1, 441}), "a.wav", ImportCode::Ok, 441},
        {"24-bit", wavFile({48000, 1, 24, 1, 100}), "a.wav", ImportCode::Ok, 100},
        {"32-bit integer", wavFile({48000, 2, 32, 1, 100}), "a.wav", ImportCode::Ok, 100},
        {"32-bit float", wavFile({48000, 1, 32, 3, 100}), "a.wav", ImportCode::Ok, 100},
        {"upper-case extension", wavFile(mono), "X.WAV", ImportCode::Ok, 4800},
        {"odd chunk with pad byte",
         riffWave({{"fmt ", wavFormat(mono)}, {"LIST", Bytes(5, 'x')}, {"data", samples}}), "a.wav",
         ImportCode::Ok, 4800},
        {"12-bit", riffWave({{"fmt ", twelveBit}, {"data", samples}}), "a.wav",
         ImportCode::Unsupported},
        {"extensible without its extension",
         riffWave({{"fmt ", shortExtensible}, {"data", samples}}), "a.wav", ImportCode::Corrupt},
        {"64-bit float", wavFile({48000, 1, 64, 3, 10}), "a.wav", ImportCode::Unsupported},
        {"RIFF size one short", withRiffSize(wavFile(mono), -1), "a.wav", ImportCode::Corrupt},
        {"trailing byte", trailing, "a.wav", ImportCode::Corrupt},
        {"truncated data", truncated, "a.wav", ImportCode::Corrupt},
        {"data before fmt", riffWave({{"data", samples}, {"fmt ", wavFormat(mono)}}), "a.wav",
         ImportCode::Corrupt},
        {"two fmt chunks",
         riffWave({{"fmt ", wavFormat(mono)}, {"fmt ", wavFormat(mono)}, {"data", samples}}),
         "a.wav", ImportCode::Corrupt},
        {"two data chunks",
         riffWave({{"fmt ", wavFormat(mono)}, {"data", samples}, {"data", samples}}), "a.wav",
         ImportCode::Corrupt},
        {"short fmt", riffWave({{"fmt ", Bytes(14, 0)}, {"data", samples}}), "a.wav",
         ImportCode::Corrupt},
        {"block align mismatch", riffWave({{"fmt ", badAlign}, {"data", samples}}), "a.wav",
         ImportCode::Corrupt},
        {"byte rate mismatch", riffWave({{"fmt ", badByteRate}, {"data", samples}}), "a.wav",
         ImportCode::Corrupt},
        {"partial frame", riffWave({{"fmt ", wavFormat(mono)}, {"data", oddSamples}}), "a.wav",
         ImportCode::Corrupt},
        {"no frames", riffWave({{"fmt ", wavFormat(mono)}, {"data", {}}}), "a.wav",
         ImportCode::Corrupt},
        {"no data chunk", riffWave({{"fmt ", wavFormat(mono)}}), "a.wav", ImportCode::Corrupt},
        {"header only", Bytes{'R', 'I', 'F', 'F'}, "a.wav", ImportCode::Corrupt},
        {"empty", Bytes{}, "a.wav", ImportCode::Corrupt},
    });
}

TEST(WavProbe, ExtensibleFormatTable) {
    using testing::riffWave;
    using testing::wavExtensibleFormat;
    using testing::WavShape;
    struct Row {
        const char* name;
        WavShape shape;
        std::uint16_t validBits;
        std::uint32_t mask;
        ImportCode code;
    };
    // Valid bits must lie between 1 and the container size; 20 in 24 passes and 17 in 16 does not.
    // Float samples must use all 32. The mask sets one bit per speaker, so 0x3 names two and does
    // not fit a mono file, while 0 assigns none and is accepted.
    const Row rows[] = {
        {"16-bit mono, centre", {48000, 1, 16, 1, 100}, 16, 0x4, ImportCode::Ok},
        {"24-bit stereo", {44100, 2, 24, 1, 100}, 24, 0x3, ImportCode::Ok},
        {"32-bit stereo", {44100, 2, 32, 1, 100}, 32, 0x3, ImportCode::Ok},
        {"20 valid bits in 24", {48000, 2, 24, 1, 100}, 20, 0x3, ImportCode::Ok},
        {"8-bit, no mask", {8000, 1, 8, 1, 100}, 8, 0, ImportCode::Ok},
        {"float 32", {48000, 2, 32, 3, 100}, 32, 0x3, ImportCode::Ok},
        {"valid bits above the container", {48000, 1, 16, 1, 100}, 17, 0x4, ImportCode::Corrupt},
        {"no valid bits", {48000, 1, 16, 1, 100}, 0, 0x4, ImportCode::Corrupt},
        {"mask of more speakers than channels",
         {48000, 1, 16, 1, 100},
         16,
         0x3,
         ImportCode::Corrupt},
        {"float with fewer valid bits", {48000, 1, 32, 3, 100}, 24, 0x4, ImportCode::Unsupported},
        {"64-bit float", {48000, 1, 64, 3, 10}, 64, 0x4, ImportCode::Unsupported},
        {"12-bit container", {48000, 1, 12, 1, 10}, 12, 0x4, ImportCode::Unsupported},
        {"A-law sub-format", {48000, 1, 8, 6, 10}, 8, 0x4, ImportCode::Unsupported},
    };
    for (const Row& r : rows) {
        const Bytes file = riffWave({{"fmt ", wavExtensibleFormat(r.shape, r.validBits, r.mask)},
                                     {"data", testing::wavSamples(r.shape, testing::sineSample)}});
        const auto out = probeBytes(file, "a.wav");
        EXPECT_EQ(out.code, r.code) << r.name;
        if (r.code == ImportCode::Ok && out.code == ImportCode::Ok) {
            // The channels are checked too, because a layout read at the wrong offsets could still
            // give a plausible frame count.
            EXPECT_EQ(out.info.frames, r.shape.frames) << r.name;
            EXPECT_EQ(out.info.channels, r.shape.channels) << r.name;
        }
    }
    // A foreign sub-format GUID and a short extension are refused, not misread.
    const WavShape mono{48000, 1, 16, 1, 100};
    Bytes foreignGuid = wavExtensibleFormat(mono, 16, 0x4);
    // The sub-format GUID closes the chunk, so its last byte is changed here. The leading bytes
    // still say PCM, which shows that the whole GUID is compared and not only the tag at its
    // start.
    foreignGuid.back() ^= 1;
    Bytes shortExtension = wavExtensibleFormat(mono, 16, 0x4);
    // Offset 16 holds the size of the extension, which takes 22 bytes. The bytes are all present,
    // but a declared size of 10 must not be read past.
    shortExtension[16] = 10;
    const Bytes samples = testing::wavSamples(mono, testing::sineSample);
    EXPECT_EQ(probeBytes(riffWave({{"fmt ", foreignGuid}, {"data", samples}}), "a.wav").code,
              ImportCode::Unsupported);
    EXPECT_EQ(probeBytes(riffWave({{"fmt ", shortExtension}, {"data", samples}}), "a.wav").code,
              ImportCode::Corrupt);
}

TEST(SoundProbe, ExtensionAndFlacRules) {
    const Bytes wav = testing::wavFile({});
    Bytes flacMagic = wav;
    // Replaces the "RIFF" at the start, leaving everything after it a valid WAV, so the first four
    // bytes alone must lead to the FLAC answer.
    std::memcpy(flacMagic.data(), "fLaC", 4);
    // Either sign of FLAC, the name or the first bytes, is enough, and both come before the other
    // rules. Otherwise the extension picks the parser: WAV data named a.ogg is read as Ogg and
    // found corrupt. A name that is only an extension counts as having none.
    runTable({
        {"flac name with wav data", wav, "x.flac", ImportCode::Flac},
        {"upper-case flac name", wav, "x.FLAC", ImportCode::Flac},
        {"wav name with flac magic", flacMagic, "x.wav", ImportCode::Flac},
        {"flac magic under any name", flacMagic, "x.mp3", ImportCode::Flac},
        {"no stem", wav, ".wav", ImportCode::Unsupported},
        {"no extension", wav, "wav", ImportCode::Unsupported},
        {"other extension", wav, "a.aiff", ImportCode::Unsupported},
        {"content does not pick the format", wav, "a.ogg", ImportCode::Corrupt},
        {"committed flac fixture", testing::readBytes(testing::fixturePath("tone_22k_mono.flac")),
         "tone.flac", ImportCode::Flac},
    });
    // Only the last dot of the last path part counts, and the result is in lower case: the dot in
    // "dir.d" is ignored and ".Mp3" becomes ".mp3".
    EXPECT_EQ(soundExtensionOf("dir.d/Name.Mp3"), ".mp3");
    EXPECT_EQ(soundExtensionOf(".."), "");
    EXPECT_EQ(soundExtensionOf("a.b.OGG"), ".ogg");
}

TEST(SoundProbe, RateChannelLengthLimitsAndTier) {
    using testing::wavFile;
    struct Row {
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint64_t frames;
        ImportCode code;
        SoundTier tier;
    };
    // Pairs on both sides of each limit. At 8000 Hz streaming starts at exactly 30 s, or 240000
    // frames, and the longest sound has 600 s, or 4800000 frames, with one more refused. The tier
    // of a refused row is a filler and is not compared.
    const Row rows[] = {
        {7999, 1, 100, ImportCode::Unsupported, SoundTier::Memory},
        {8000, 1, 100, ImportCode::Ok, SoundTier::Memory},
        {192000, 1, 100, ImportCode::Ok, SoundTier::Memory},
        {192001, 1, 100, ImportCode::Unsupported, SoundTier::Memory},
        {8000, 3, 100, ImportCode::Unsupported, SoundTier::Memory},
        {8000, 1, 30 * 8000 - 1, ImportCode::Ok, SoundTier::Memory},
        {8000, 1, 30 * 8000, ImportCode::Ok, SoundTier::Streaming},
        {8000, 1, 600 * 8000, ImportCode::Ok, SoundTier::Streaming},
        {8000, 1, 600 * 8000 + 1, ImportCode::TooLong, SoundTier::Memory},
    };
    for (const Row& r : rows) {
        // Silence at 8 bits is enough, since the limits depend on the header and the sizes only,
        // and it keeps the ten-minute rows at about 4.8 MB.
        const auto out = testing::probeBytes(
            wavFile({r.rate, r.channels, 8, 1, r.frames}, [](auto, auto) { return 0.0; }), "a.wav");
        EXPECT_EQ(out.code, r.code) << r.rate << " Hz " << r.channels << " ch " << r.frames;
        if (out.code == ImportCode::Ok) {
            EXPECT_EQ(out.info.tier, r.tier) << r.frames;
            EXPECT_EQ(out.info.sampleRate, r.rate);
            EXPECT_EQ(out.info.channels, r.channels);
            EXPECT_EQ(out.info.format, SoundFormat::Wav);
        }
    }
}

Bytes id3v2(int major, std::uint32_t size, std::uint8_t flags = 0) {
    Bytes b{'I', 'D', '3', static_cast<std::uint8_t>(major), 0, flags};
    // The size is written with seven bits per byte, highest first, and counts the body without
    // this 10-byte header. A size of 300 becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300.
    b.push_back(static_cast<std::uint8_t>((size >> 21) & 0x7F));
    b.push_back(static_cast<std::uint8_t>((size >> 14) & 0x7F));
    b.push_back(static_cast<std::uint8_t>((size >> 7) & 0x7F));
    b.push_back(static_cast<std::uint8_t>(size & 0x7F));
    b.resize(b.size() + size, 0);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The count written into the header is separate from the number of audio frames that follow, so a
// test can make the two disagree. The header frame itself belongs to neither.
Bytes infoFramePlus(std::size_t audioFrames, std::uint32_t count, bool lame, int delay, int padding,
                    const char* tag = "Info") {
    Bytes first = testing::mp3Frame();
    testing::putInfoHeader(first, false, count, lame, delay, padding, tag);
    return cat({first, testing::mp3Stream(audioFrames)});
}

TEST(Mp3Probe, FrameWalkTable) {
    using testing::mp3Stream;
    const Bytes ten = mp3Stream(10);
    Bytes id3v1(128, 0);
    // An ID3v1 tag is exactly 128 bytes at the end of the file and starts with "TAG". With 129
    // bytes after the audio the tag is not where the last 128 bytes begin, so the rest is
    // unexplained data.
    std::memcpy(id3v1.data(), "TAG", 3);
    Bytes id3v1Long(129, 0);
    std::memcpy(id3v1Long.data(), "TAG", 3);
    Bytes badSize = id3v2(3, 20);
    // Sets the top bit of a size byte, which must be clear in this seven-bit encoding.
    badSize[7] = 0x80;
    // Each of these two streams starts with three equal frames, so the walk has settled on a rate
    // and a channel count before the odd frame arrives.
    Bytes mixedRate = cat({mp3Stream(3), testing::mp3Frame(false, false, 1)});
    Bytes mixedChannels = cat({mp3Stream(3), testing::mp3Frame(true)});
    Bytes layer2 = mp3Stream(3);
    // Only the layer bits of the second header byte change, from layer III to layer II; the sync
    // bits stay valid, so the frame is refused for its layer.
    layer2[1] = 0xFD;
    Bytes badBitrate = mp3Stream(3);
    // The upper four bits of the third header byte are the bitrate index. Index 15 has no bitrate,
    // so there is no frame length by which to find the next header.
    badBitrate[2] = 0xF0;
    Bytes truncated = mp3Stream(4);
    truncated.resize(truncated.size() - 1);
    Bytes unknownFlag = infoFramePlus(5, 5, false, 0, 0);
    // After the four letters of the tag come four flag bytes, highest first, so offset 7 is the
    // lowest one. 0x11 keeps the bit for the frame count and adds bit 4, which has no meaning; an
    // unknown field would shift whatever follows it.
    unknownFlag[testing::xingOffset(false) + 7] = 0x11;
    Bytes mono = mp3Stream(4, true);

    // A frame holds 1152 samples, so ten give 11520. The LAME trim takes the delay plus 529 off
    // the front and the padding less 529 off the end, never below zero: 114048 - 1105 - 671 =
    // 112272, while a padding of 100 removes nothing at the end. Flag 0x10 in an ID3v2.4 tag adds
    // a 10-byte footer beyond the stated size. One frame alone is not accepted as a stream.
    runTable({
        {"ten plain frames", ten, "a.mp3", ImportCode::Ok, 11520},
        {"mono frames", mono, "a.mp3", ImportCode::Ok, 4608},
        {"single frame", mp3Stream(1), "a.mp3", ImportCode::Corrupt},
        {"garbage between frames", cat({mp3Stream(2), Bytes{1, 2, 3}, mp3Stream(2)}), "a.mp3",
         ImportCode::Corrupt},
        {"ID3v2.3 tag", cat({id3v2(3, 300), ten}), "a.mp3", ImportCode::Ok, 11520},
        {"ID3v2.4 footer", cat({id3v2(4, 30, 0x10), Bytes(10, 0), ten}), "a.mp3", ImportCode::Ok,
         11520},
        {"ID3v2 size byte above 127", cat({badSize, ten}), "a.mp3", ImportCode::Corrupt},
        {"ID3v2 version 5", cat({id3v2(5, 20), ten}), "a.mp3", ImportCode::Corrupt},
        {"ID3v2 tag only", id3v2(3, 20), "a.mp3", ImportCode::Corrupt},
        {"ID3v1 of 128 bytes", cat({ten, id3v1}), "a.mp3", ImportCode::Ok, 11520},
        {"ID3v1 with 129 trailing bytes", cat({ten, id3v1Long}), "a.mp3", ImportCode::Corrupt},
        {"sample rate changes", mixedRate, "a.mp3", ImportCode::Corrupt},
        {"channels change", mixedChannels, "a.mp3", ImportCode::Corrupt},
        {"layer II", layer2, "a.mp3", ImportCode::Corrupt},
        {"free-format bitrate index 15", badBitrate, "a.mp3", ImportCode::Corrupt},
        {"truncated last frame", truncated, "a.mp3", ImportCode::Corrupt},
        {"LAME trim example", infoFramePlus(99, 99, true, 576, 1200), "a.mp3", ImportCode::Ok,
         112272},
        {"LAME padding below decoder delay", infoFramePlus(9, 9, true, 576, 100), "a.mp3",
         ImportCode::Ok, 10368 - 576 - 529},
        {"Xing without LAME", infoFramePlus(9, 9, false, 0, 0, "Xing"), "a.mp3", ImportCode::Ok,
         10368},
        {"Xing count one high", infoFramePlus(99, 100, true, 576, 1200), "a.mp3",
         ImportCode::Corrupt},
        {"Xing count one low", infoFramePlus(99, 98, true, 576, 1200), "a.mp3",
         ImportCode::Corrupt},
        {"Xing unknown flag", unknownFlag, "a.mp3", ImportCode::Corrupt},
        {"trim beyond the audio", infoFramePlus(1, 1, true, 2000, 0), "a.mp3", ImportCode::Corrupt},
    });
}

TEST(Mp3Probe, EncodedFixtures) {
    struct Row {
        const char* file;
        std::uint32_t rate;
        std::uint32_t channels;
    };
    for (const Row& r :
         {Row{"tone_44k_stereo_vbr.mp3", 44100, 2}, Row{"tone_22k_mono.mp3", 22050, 1},
          Row{"tone_48k_mono_notag.mp3", 48000, 1}}) {
        const auto out =
            testing::probeBytes(testing::readBytes(testing::fixturePath(r.file)), r.file);
        ASSERT_EQ(out.code, ImportCode::Ok) << r.file;
        EXPECT_EQ(out.info.sampleRate, r.rate) << r.file;
        EXPECT_EQ(out.info.channels, r.channels) << r.file;
    }
    // lame writes the exact length into its tag: 1.5 s at 44.1 kHz.
    const auto vbr = testing::probeBytes(
        testing::readBytes(testing::fixturePath("tone_44k_stereo_vbr.mp3")), "a.mp3");
    // 1.5 * 44100 = 66150 is no multiple of 1152, so the probe can only arrive at it by applying
    // the trim from the tag.
    EXPECT_EQ(vbr.info.frames, 66150u);
}

struct OggBuild {
    std::uint32_t serial = 0x1234;
    // The first argument of oggPage holds the page flags: 2 begins the stream, 4 ends it and 0 is
    // a page in between. The sequence numbers count up from 0. The granule position of the last
    // page is the length in frames, so a caller sets the expected length through it.
    Bytes build(std::uint64_t granule = 1000) const {
        using testing::oggPage;
        return cat({oggPage(2, 0, serial, 0, {testing::vorbisIdentification(2, 44100)}),
                    oggPage(0, 0, serial, 1, {Bytes(40, 3), Bytes(300, 4)}),
                    oggPage(4, granule, serial, 2, {Bytes(70, 5)})});
    }
};

TEST(OggProbe, PageWalkTable) {
    using testing::oggPage;
    const Bytes good = OggBuild{}.build();
    const std::uint32_t s = 0x1234;
    // A valid first page, reused so that a row built on it fails because of the page that follows.
    // Its serial is the default one of OggBuild, which lets rows add a page to the good stream as
    // well.
    const Bytes head = oggPage(2, 0, s, 0, {testing::vorbisIdentification(2, 44100)});
    // The first packet names the codec. The container is sound but it carries Opus, so the answer
    // is Unsupported and not Corrupt.
    Bytes opusHead{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0};
    Bytes truncated = good;
    truncated.pop_back();
    Bytes badVersion = good;
    // Offset 4 follows the "OggS" capture pattern and holds the version of the page structure,
    // which must be 0.
    badVersion[4] = 1;

    // Flags of 6 begin and end a stream on one page, so the second page there opens the stream
    // anew. Several streams in one file are Unsupported; broken sequence numbers, a missing end
    // page or anything after the end page are Corrupt. A final granule position of 0 means no
    // audio and is refused too.
    runTable({
        {"three pages", good, "a.ogg", ImportCode::Ok, 1000},
        {"opus stream",
         cat({oggPage(2, 0, s, 0, {opusHead}), oggPage(4, 480, s, 1, {Bytes(9, 1)})}), "a.ogg",
         ImportCode::Unsupported},
        {"second serial", cat({head, oggPage(4, 10, s + 1, 1, {Bytes(9, 1)})}), "a.ogg",
         ImportCode::Unsupported},
        {"second beginning of stream", cat({head, oggPage(6, 10, s, 1, {Bytes(9, 1)})}), "a.ogg",
         ImportCode::Unsupported},
        {"sequence gap", cat({head, oggPage(4, 10, s, 2, {Bytes(9, 1)})}), "a.ogg",
         ImportCode::Corrupt},
        {"no end of stream", cat({head, oggPage(0, 10, s, 1, {Bytes(9, 1)})}), "a.ogg",
         ImportCode::Corrupt},
        {"data after end of stream", cat({good, Bytes{0}}), "a.ogg", ImportCode::Corrupt},
        {"page after end of stream", cat({good, oggPage(0, 2000, s, 3, {Bytes(9, 1)})}), "a.ogg",
         ImportCode::Corrupt},
        {"zero length", OggBuild{}.build(0), "a.ogg", ImportCode::Corrupt},
        {"truncated page", truncated, "a.ogg", ImportCode::Corrupt},
        {"stream structure version 1", badVersion, "a.ogg", ImportCode::Corrupt},
        {"not ogg", testing::wavFile({}), "a.ogg", ImportCode::Corrupt},
    });
}

TEST(OggProbe, AnyFlippedByteFailsTheChecksum) {
    // Uses a file from a real encoder, so the checksums being tested were not written by the page
    // builder of these tests.
    const Bytes fixture = testing::readBytes(testing::fixturePath("tone_44k_stereo.ogg"));
    const auto clean = testing::probeBytes(fixture, "a.ogg");
    // Without a clean result first, the loop below would also pass on a fixture that is refused
    // for some other reason.
    ASSERT_EQ(clean.code, ImportCode::Ok);
    EXPECT_EQ(clean.info.sampleRate, 44100u);
    EXPECT_EQ(clean.info.channels, 2u);
    EXPECT_EQ(clean.info.frames, 66150u);
    // A byte in the body of every page, and one in a page header's granule field.
    for (std::size_t at = 100; at < fixture.size(); at += 997) {
        Bytes bad = fixture;
        bad[at] ^= 0x40;
        EXPECT_EQ(testing::probeBytes(bad, "a.ogg").code, ImportCode::Corrupt) << at;
    }
    Bytes granule = fixture;
    // Offset 6 is the lowest byte of the first page's granule position. A changed granule still
    // looks like a plausible number, so it is the checksum over the header that has to catch it.
    granule[6] ^= 1;
    EXPECT_EQ(testing::probeBytes(granule, "a.ogg").code, ImportCode::Corrupt);
}

TEST(OggProbe, KnownChecksum) {
    // CRC-32/MPEG-2 without the final inversion, as Ogg uses it: check value of "123456789"
    // with initial value 0 is 0x89A1897F.
    const char* text = "123456789";
    // The length of 9 leaves out the zero byte that ends the literal. A known value from outside
    // pins the polynomial, the bit order and the initial value at once, which pages both written
    // and read with the same mistake could not show.
    EXPECT_EQ(oggCrc(reinterpret_cast<const std::uint8_t*>(text), 9), 0x89A1897Fu);
}

}  // namespace
}  // namespace vellantro::playback
