// Decoders and the 48 kHz conversion: every fixture decodes to exactly the probed
// length, WAV sample values are exact, and seconds converted on their own join up.
#include <gtest/gtest.h>

#include <samplerate.h>

#include <cmath>

#include "playback/held_file.h"
#include "playback/sound_conversion.h"
#include "playback/sound_decoder.h"
#include "playback/sound_probe.h"
#include "sound_test_files.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

// A probed, open sound file with its decoder.
struct OpenSound {
    // Declared before the decoder, which works on this file's stream: members are destroyed in
    // reverse order, so the decoder goes first and never outlives the stream.
    HeldFile file;
    SoundInfo info;
    std::unique_ptr<SoundDecoder> decoder;

    // Runs the steps in the order they depend on: the probe needs the open stream and fills info,
    // and the decoder is opened with that info. A constructor returns nothing, so the fatal ASSERT
    // macros cannot be used here; a failed step is recorded and the next one still runs.
    explicit OpenSound(const std::filesystem::path& path) {
        EXPECT_EQ(file.open(path), ImportCode::Ok) << path;
        EXPECT_EQ(probeSound(file.stream(), file.size(), path, info), ImportCode::Ok) << path;
        decoder = std::make_unique<SoundDecoder>(file.stream(), file.size());
        EXPECT_TRUE(decoder->open(info)) << path;
    }

    // Decodes to the end in odd-sized requests; returns all samples.
    std::vector<float> decodeAll() {
        std::vector<float> all;
        // 3001 frames at a time is odd and no divisor of the usual codec frame sizes such as 1152,
        // so requests keep ending inside a codec frame and the decoder has to carry the rest over.
        // The buffer holds interleaved samples, hence the factor of channels.
        std::vector<float> block(3001 * info.channels);
        std::size_t got = 0;
        // The count in got is in samples, not frames, and a successful decode with zero samples
        // marks the end of the sound.
        do {
            EXPECT_TRUE(decoder->decode(block.data(), block.size(), info.channels, got));
            all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
        } while (got > 0);
        return all;
    }
};

class DecoderTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const testing::Bytes& bytes) {
        const auto path = dir_.path() / name;
        testing::writeBytes(path, bytes);
        return path;
    }
    // Holds the files of one test and is made anew for the next. A name written twice in a test
    // replaces the earlier file.
    testing::TempDir dir_;
};

TEST_F(DecoderTest, DecodedLengthEqualsProbedFramesForEveryFixture) {
    std::vector<std::filesystem::path> paths;
    for (const char* name :
         {"tone_44k_stereo_vbr.mp3", "tone_22k_mono.mp3", "tone_48k_mono_notag.mp3",
          "tone_44k_stereo.ogg", "tone_48k_mono.ogg"}) {
        paths.push_back(testing::fixturePath(name));
    }
    // Hand-made silent MP3s: the 112272-frame LAME example, padding below the decoder
    // delay, an Info header without LAME extension, and a plain MPEG-1 stream.
    auto withInfo = [](std::size_t audio, bool lame, int delay, int padding) {
        // The frame with the Info header comes before the audio frames and is not counted among
        // them, so the count written into the header is that of the frames appended after it.
        testing::Bytes first = testing::mp3Frame();
        testing::putInfoHeader(first, false, static_cast<std::uint32_t>(audio), lame, delay,
                               padding);
        const testing::Bytes rest = testing::mp3Stream(audio);
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    paths.push_back(write("lame.mp3", withInfo(99, true, 576, 1200)));
    // Twelve frames are 13824 samples. The padding of 100 is less than the decoder delay of 529,
    // so nothing is cut at the end and only 576 + 529 go at the front, leaving 12719.
    paths.push_back(write("short_pad.mp3", withInfo(12, true, 576, 100)));
    paths.push_back(write("info.mp3", withInfo(12, false, 0, 0)));
    paths.push_back(write("plain.mp3", testing::mp3Stream(20)));
    for (const testing::WavShape& shape :
         {testing::WavShape{44100, 2, 8, 1, 5000}, testing::WavShape{22050, 1, 24, 1, 7777},
          testing::WavShape{96000, 2, 32, 1, 1234}, testing::WavShape{48000, 1, 32, 3, 4097}}) {
        paths.push_back(
            write("w" + std::to_string(paths.size()) + ".wav", testing::wavFile(shape)));
    }
    // What sox writes by default: plain PCM for 16 bits, WAVE_FORMAT_EXTENSIBLE above.
    for (const char* name :
         {"sox_16bit_mono.wav", "sox_24bit_mono.wav", "sox_32bit_mono.wav", "sox_16bit_stereo.wav",
          "sox_24bit_stereo.wav", "sox_32bit_stereo.wav"}) {
        paths.push_back(testing::fixturePath(name));
    }
    // The probe counts frames and decodeAll returns interleaved samples, so the two agree after
    // multiplying by the channels. A mismatch means that the length charged and scheduled from the
    // probe is not what the decoder delivers.
    for (const auto& path : paths) {
        OpenSound sound(path);
        const std::vector<float> all = sound.decodeAll();
        EXPECT_EQ(all.size(), sound.info.frames * sound.info.channels) << path;
    }
    // 99 frames of 1152 are 114048 samples; the delay of 576 and the padding of 1200 take 1776
    // off, which gives 112272.
    OpenSound lame(dir_.path() / "lame.mp3");
    EXPECT_EQ(lame.info.frames, 112272u);
}

TEST_F(DecoderTest, WavSamplesDecodeToTheirValues) {
    // Values run from -100/101 to 99/101, just inside full scale so that no format clips. The
    // right channel is the left one times -0.5, so swapped or merged channels cannot pass.
    const auto fn = [](std::uint64_t f, std::uint32_t c) {
        return (static_cast<double>(f % 200) - 100.0) / 101.0 * (c == 0 ? 1.0 : -0.5);
    };
    struct Row {
        std::uint16_t bits;
        std::uint16_t encoding;
        double tolerance;
    };
    // Each tolerance leaves room for the rounding of its format: a step is 1/128 (about 0.0078) at
    // 8 bits and 1/32768 (about 0.00003) at 16, while the wider ones are limited mainly by float
    // precision.
    for (const Row r : {Row{8, 1, 0.02}, Row{16, 1, 1e-4}, Row{24, 1, 1e-6}, Row{32, 1, 1e-6},
                        Row{32, 3, 1e-7}}) {
        const auto path = write("v.wav", testing::wavFile({8000, 2, r.bits, r.encoding, 400}, fn));
        OpenSound sound(path);
        const std::vector<float> all = sound.decodeAll();
        ASSERT_EQ(all.size(), 800u);
        for (std::uint64_t f = 0; f < 400; ++f) {
            ASSERT_NEAR(all[2 * f], fn(f, 0), r.tolerance) << r.bits << " bits, frame " << f;
            ASSERT_NEAR(all[2 * f + 1], fn(f, 1), r.tolerance) << r.bits << " bits, frame " << f;
        }
        // Seeking lands on the frame asked for.
        ASSERT_TRUE(sound.decoder->seek(123));
        // decodeAll has left the decoder at the end, so this seek goes backwards. Room for two
        // samples is one stereo frame, and frame 123 must give 23/101, about 0.228, on the left.
        float two[2];
        std::size_t got = 0;
        ASSERT_TRUE(sound.decoder->decode(two, 2, 2, got));
        EXPECT_NEAR(two[0], fn(123, 0), r.tolerance);
    }
}

TEST_F(DecoderTest, SoxExtensibleWavsDecodeLikeTheirSixteenBitTwin) {
    for (const char* layout : {"mono", "stereo"}) {
        OpenSound reference(testing::fixturePath(std::string("sox_16bit_") + layout + ".wav"));
        const std::vector<float> expected = reference.decodeAll();
        // Two empty results would compare equal below, so the reference has to hold something
        // first.
        ASSERT_FALSE(expected.empty());
        for (const char* bits : {"24bit", "32bit"}) {
            const std::string name = std::string("sox_") + bits + "_" + layout + ".wav";
            OpenSound sound(testing::fixturePath(name));
            const std::vector<float> all = sound.decodeAll();
            ASSERT_EQ(all.size(), expected.size()) << name;
            // The tolerance of 1e-4 is about three steps of the 16-bit reference, enough for its
            // rounding but not for misread sample bytes.
            for (std::size_t i = 0; i < all.size(); ++i)
                ASSERT_NEAR(all[i], expected[i], 1e-4) << name << " sample " << i;
        }
    }
}

TEST_F(DecoderTest, NonFiniteSampleIsCorruption) {
    // Needs the 32-bit float encoding, since integer samples cannot hold a NaN. The single request
    // below covers all 1000 frames and so includes frame 300.
    const auto fn = [](std::uint64_t f, std::uint32_t) { return f == 300 ? NAN : 0.25; };
    OpenSound sound(write("nan.wav", testing::wavFile({48000, 1, 32, 3, 1000}, fn)));
    std::vector<float> block(1000);
    std::size_t got = 0;
    EXPECT_FALSE(sound.decoder->decode(block.data(), block.size(), 1, got));
}

TEST_F(DecoderTest, OggWhoseHeaderDisagreesWithTheDecoderFailsOpen) {
    OpenSound sound(testing::fixturePath("tone_48k_mono.ogg"));
    SoundInfo lie = sound.info;
    lie.sampleRate = 44100;
    EXPECT_FALSE(sound.decoder->open(lie));
    // Starts again from the true info so that only one field is false in each attempt. The last
    // open, with the true info, shows that a refused open does not spoil the decoder for a later
    // one.
    lie = sound.info;
    lie.channels = 2;
    EXPECT_FALSE(sound.decoder->open(lie));
    EXPECT_TRUE(sound.decoder->open(sound.info));
}

TEST(Conversion, ContextFramesPerRate) {
    // Each figure spans a whole number of 48 kHz frames, which keeps the converted context aligned
    // with the output grid: 147 frames at 44100 Hz become exactly 160, and 128 at 96000 Hz become
    // 64. The rate 44101 shares no factor with 48000, so nothing shorter than a full second of
    // 44101 frames fits.
    const std::pair<std::uint32_t, std::uint64_t> rows[] = {
        {8000, 64},   {22050, 147},  {44100, 147},   {48000, 64},
        {96000, 128}, {192000, 256}, {44101, 44101},
    };
    for (const auto& [rate, pre] : rows)
        EXPECT_EQ(conversionContextFrames(rate), pre) << rate;
}

TEST_F(DecoderTest, SecondsConvertedAloneJoinSeamlessly) {
    // 2.5 s at 44.1 kHz: every second on its own versus the whole sound in one pass.
    const testing::WavShape shape{44100, 1, 32, 3, 110250};
    // Two tones with phases that do not line up with the seconds, so a missing context
    // at a seam shows.
    const auto fn = [](std::uint64_t f, std::uint32_t) {
        const double t = static_cast<double>(f) / 44100.0;
        return 0.3 * std::sin(2.0 * 3.14159265358979 * 441.3 * t + 0.7) +
               0.2 * std::cos(2.0 * 3.14159265358979 * 1234.5 * t);
    };
    OpenSound sound(write("long.wav", testing::wavFile(shape, fn)));
    const std::uint64_t length = length48kOf(sound.info);
    ASSERT_EQ(length, 120000u);
    std::vector<float> pieces(length);
    // The room passed is what is left of the sound, so the last call cannot write past pieces:
    // 120000 - 2 * 48000 = 24000 samples for second 2.
    for (std::uint64_t k = 0; k < 3; ++k) {
        std::size_t written = 0;
        ASSERT_TRUE(convertSecond(
            *sound.decoder, sound.info, k, pieces.data() + k * 48000,
            static_cast<std::size_t>(std::min<std::uint64_t>(48000, length - k * 48000)), written));
        EXPECT_EQ(written, k < 2 ? 48000u : 24000u);
    }
    // A second wholly past the end is no error: the call succeeds and writes nothing, so a caller
    // has to look at the count and not only at the result.
    std::size_t written = 0;
    EXPECT_TRUE(convertSecond(*sound.decoder, sound.info, 3, pieces.data(), 48000, written));
    EXPECT_EQ(written, 0u);

    std::vector<float> source(shape.frames);
    for (std::uint64_t f = 0; f < shape.frames; ++f)
        source[f] = static_cast<float>(fn(f, 0));
    // The extra 1024 samples give the converter spare room, so a result slightly longer than
    // computed is not cut.
    std::vector<float> whole(length + 1024);
    // Filled by position in the order of the library's struct: the two used and generated counts
    // start at 0, the 1 says that no more input follows, and the ratio is output rate over input
    // rate.
    SRC_DATA data{source.data(),
                  whole.data(),
                  static_cast<long>(source.size()),
                  static_cast<long>(whole.size()),
                  0,
                  0,
                  1,
                  48000.0 / 44100.0};
    ASSERT_EQ(src_simple(&data, SRC_SINC_FASTEST, 1), 0);
    double worst = 0;
    // Leaves out 200 samples at either end, where the filter reaches past the sound. The seams at
    // 48000 and 96000 stay inside the compared range. Adding to i avoids an unsigned subtraction
    // that would wrap for a short length.
    for (std::uint64_t i = 200; i + 200 < length; ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(pieces[i] - whole[i])));
    }
    EXPECT_LT(worst, 2e-3) << "seconds converted alone differ from one pass";
}

TEST_F(DecoderTest, LastPartialSecondAndOppositeChannels) {
    // 1.5 s at 44.1 kHz, left and right exact opposites.
    const auto fn = [](std::uint64_t f, std::uint32_t c) {
        const double v = 0.7 * std::sin(static_cast<double>(f) * 0.05);
        return c == 0 ? v : -v;
    };
    OpenSound sound(write("opposite.wav", testing::wavFile({44100, 2, 16, 1, 66150}, fn)));
    // Filled with ones so that a sample counted as written but never stored fails the check for
    // zero.
    std::vector<float> out(48000, 1.0f);
    std::size_t written = 0;
    ASSERT_TRUE(convertSecond(*sound.decoder, sound.info, 1, out.data(), out.size(), written));
    EXPECT_EQ(written, 24000u);
    // Left and right cancel in the mix to mono, so the result must be exactly zero and not merely
    // small.
    for (std::size_t i = 0; i < written; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;

    OpenSound mono48(write("m48.wav", testing::wavFile({48000, 1, 16, 1, 96000})));
    ASSERT_TRUE(convertSecond(*mono48.decoder, mono48.info, 0, out.data(), out.size(), written));
    EXPECT_EQ(written, 48000u);
    // At ratio 1 the converter passes the tone through almost unchanged.
    double worst = 0;
    for (std::size_t i = 100; i < 47900; ++i) {
        // The expected value is rounded to 16 bits as the file stores it, so only the converter's
        // own change is measured, away from the first and last 100 samples.
        worst = std::max(worst,
                         std::fabs(out[i] - std::round(testing::sineSample(i, 0) * 32767) / 32767));
    }
    EXPECT_LT(worst, 5e-3);
}

}  // namespace
}  // namespace vellantro::playback
