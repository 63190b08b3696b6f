// Even loudness of imported sounds: ten different sounds made by sox (rates, channel
// counts, levels, noise and tones, a sound shorter than the gating block, an Ogg file)
// play within 1 LU of the pads' target once their normalising gain is applied, a sound
// with a lone full-scale peak is held under the limiter's ceiling instead, and silence
// keeps unity gain. Prints the figures the bench notes quote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../sound_test_files.h"
#include "playback/sound_library.h"
#include "playback/sound_loudness.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

namespace fs = std::filesystem;

struct MadeSound {
    const char* name;
    std::vector<std::string> soxArgs;  // between the output format options and the file
};

// What the pad plays: the imported sound's 48 kHz mono samples, times its gain.
SoundLoudness loudnessAsPlayed(LibrarySound& sound, float gain) {
    std::vector<float> samples(sound.length48k());
    EXPECT_EQ(sound.read(0, samples), samples.size());
    for (float& s : samples)
        s *= gain;
    LoudnessMeter meter(kOutputRateHz);
    meter.add(samples.data(), samples.size());
    return meter.finish();
}

TEST(PadLoudness, TenMadeSoundsPlayWithinOneLuOfTheTarget) {
    testing::TempDir dir;
    const std::vector<MadeSound> sounds = {
        {"sine_48k_mono.wav",
         {"-r", "48000", "-c", "1", "sine_48k_mono.wav", "synth", "3", "sine", "440", "gain",
          "-30"}},
        {"pink_44k_stereo.wav",
         {"-r", "44100", "-c", "2", "pink_44k_stereo.wav", "synth", "4", "pinknoise", "gain",
          "-4"}},
        {"white_22k_mono.wav",
         {"-r", "22050", "-c", "1", "white_22k_mono.wav", "synth", "2", "whitenoise", "gain",
          "-38"}},
        {"brown_32k_stereo.wav",
         {"-r", "32000", "-c", "2", "brown_32k_stereo.wav", "synth", "3", "brownnoise", "gain",
          "-12"}},
        {"sweep_48k_mono.wav",
         {"-r", "48000", "-c", "1", "sweep_48k_mono.wav", "synth", "3", "sine", "100-8000", "gain",
          "-20"}},
        {"square_16k_mono.wav",
         {"-r", "16000", "-c", "1", "square_16k_mono.wav", "synth", "2", "square", "220", "gain",
          "-26"}},
        {"blip_48k_mono.wav",
         {"-r", "48000", "-c", "1", "blip_48k_mono.wav", "synth", "0.3", "sine", "1000", "gain",
          "-24"}},
        {"chord_96k_stereo.wav",
         {"-r", "96000", "-c", "2", "chord_96k_stereo.wav", "synth", "3", "sine", "330", "sine",
          "550", "tremolo", "5", "60", "gain", "-18"}},
        {"saw_24k_mono.wav",
         {"-r", "24000", "-c", "1", "saw_24k_mono.wav", "synth", "3", "sawtooth", "150", "tremolo",
          "2", "80", "gain", "-9"}},
        {"pink_48k_stereo.ogg",
         {"-r", "48000", "-c", "2", "pink_48k_stereo.ogg", "synth", "3", "pinknoise", "gain",
          "-30"}},
    };
    SoundLibrary library(kImportModeBudgetBytes);
    std::printf("%-22s %10s %10s %9s %10s\n", "sound", "measured", "played", "gain dB",
                "peak dBFS");
    for (const MadeSound& made : sounds) {
        // Repeatable noise: a fresh random draw would move the noises' peaks, and with
        // them how far the peak ceiling holds a gain back, from run to run.
        std::vector<std::string> args = {"-R", "-n", "-b", "16"};
        if (fs::path(made.name).extension() == ".ogg")
            args.resize(2);  // Vorbis has no sample size
        for (const std::string& a : made.soxArgs)
            args.push_back(a == made.name ? (dir.path() / made.name).string() : a);
        const auto sox = testing::runProcess("/usr/bin/sox", args);
        ASSERT_EQ(sox.exitCode, 0) << made.name << ": " << sox.err;

        const ImportResult imported = library.import(dir.path() / made.name);
        ASSERT_EQ(imported.code, ImportCode::Ok) << made.name;
        const SoundLoudness& measured = imported.sound->loudness();
        ASSERT_FALSE(measured.silent) << made.name;
        const SoundLoudness played = loudnessAsPlayed(*imported.sound, measured.normalisingGain);
        std::printf("%-22s %10.2f %10.2f %+9.2f %10.2f\n", made.name, measured.integratedLufs,
                    played.integratedLufs, 20.0 * std::log10(measured.normalisingGain),
                    20.0 * std::log10(played.peak));
        EXPECT_NEAR(played.integratedLufs, kPadLoudnessTargetLufs, 1.0) << made.name;
        EXPECT_LE(played.peak, kPadPeakCeiling * 1.01) << made.name;
        // The measurement at the source rate and the played 48 kHz mix agree.
        EXPECT_NEAR(played.integratedLufs - 20.0 * std::log10(measured.normalisingGain),
                    measured.integratedLufs, 0.2)
            << made.name;
    }
}

// A streaming sound is never converted whole: it is measured while the import decodes
// it, through the meter's own conversion. Low-rate noise, whose treble a meter at the
// source rate would misjudge, reads the same down both routes.
TEST(PadLoudness, StreamingAndMemorySoundsAreMeasuredAlike) {
    testing::TempDir dir;
    SoundLibrary library(kImportModeBudgetBytes);
    double lufs[2] = {};
    const char* seconds[2] = {"29", "31"};
    for (int i = 0; i < 2; ++i) {
        const fs::path path = dir.path() / (std::string("white_") + seconds[i] + ".wav");
        const auto sox = testing::runProcess(
            "/usr/bin/sox", {"-n", "-b", "16", "-r", "22050", "-c", "2", path.string(), "synth",
                             seconds[i], "whitenoise", "gain", "-30"});
        ASSERT_EQ(sox.exitCode, 0) << sox.err;
        const ImportResult imported = library.import(path);
        ASSERT_EQ(imported.code, ImportCode::Ok);
        EXPECT_EQ(imported.sound->info().tier, i == 0 ? SoundTier::Memory : SoundTier::Streaming);
        lufs[i] = imported.sound->loudness().integratedLufs;
    }
    EXPECT_NEAR(lufs[1], lufs[0], 0.1);
}

TEST(PadLoudness, ALonePeakCapsTheGainAndSilenceKeepsUnity) {
    testing::TempDir dir;
    // Quiet noise with one full-scale sample: the target would need +20 dB or more.
    const auto spiky = dir.path() / "spiky.wav";
    testing::writeBytes(
        spiky, testing::wavFile({48000, 1, 16, 1, 96000}, [](std::uint64_t f, std::uint32_t) {
            if (f == 48000)
                return 0.99;
            return 0.01 * std::sin(0.37 * f);
        }));
    const auto silent = dir.path() / "silent.wav";
    testing::writeBytes(silent, testing::wavFile({44100, 2, 16, 1, 44100},
                                                 [](std::uint64_t, std::uint32_t) { return 0.0; }));
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult capped = library.import(spiky);
    ASSERT_EQ(capped.code, ImportCode::Ok);
    const SoundLoudness& loud = capped.sound->loudness();
    ASSERT_FALSE(loud.silent);
    EXPECT_LT(loud.integratedLufs, kPadLoudnessTargetLufs - 10.0);
    EXPECT_NEAR(loud.normalisingGain * loud.peak, kPadPeakCeiling, 1e-3);
    const SoundLoudness played = loudnessAsPlayed(*capped.sound, loud.normalisingGain);
    EXPECT_LE(played.peak, kPadPeakCeiling * 1.01);

    const ImportResult quiet = library.import(silent);
    ASSERT_EQ(quiet.code, ImportCode::Ok);
    EXPECT_TRUE(quiet.sound->loudness().silent);
    EXPECT_EQ(quiet.sound->loudness().normalisingGain, 1.0f);

    // The pure rule: boost to the target, never past the ceiling, unity for silence.
    EXPECT_NEAR(normalisingGainOf(-26.0, 0.1), std::pow(10.0, 0.5), 1e-5);
    EXPECT_NEAR(normalisingGainOf(-26.0, 0.5), 2.0f, 1e-5);
    EXPECT_NEAR(normalisingGainOf(-6.0, 0.9), 0.316228f, 1e-5);
    EXPECT_EQ(normalisingGainOf(-HUGE_VAL, 0.0), 1.0f);
    EXPECT_EQ(normalisingGainOf(-80.0, 0.001), 1.0f);
}

}  // namespace
}  // namespace vellantro::playback
