// The import mode of the real executable: one result line per path, a description and
// the measured loudness for each stored sound, the usage line last, and exit code 2 when any import
// failed.
#include <gtest/gtest.h>

#include <sstream>

#include "../sound_test_files.h"
#include "core/locale_catalog.h"
#include "playback/sound_library.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vellantro::playback {
namespace {

// Runs the built executable as a child process and checks its exit code and output line by line.
// linesOf splits the captured output, and a final newline adds no empty entry, so the exact line
// counts hold. Expected lines are formatted from the English catalog, which keeps the test
// independent of wording, and the loudness line is compared with an import of the same file made
// inside the test.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ImportMode, PrintsResultAndSoundLinesAndFailsOnAnyRefusal) {
    testing::TempDir dir;
    const auto wav = dir.path() / "a.wav";
    testing::writeBytes(wav, testing::wavFile({48000, 1, 16, 1, 48000}));
    const auto mp3 = testing::fixturePath("tone_44k_stereo_vbr.mp3");
    const auto ogg = testing::fixturePath("tone_48k_mono.ogg");
    const auto flac = testing::fixturePath("tone_22k_mono.flac");
    const core::LocaleCatalog en = core::LocaleCatalog::load(VELLANTRO_SOURCE_LOCALES, "en");

    const auto all = testing::runProcess(VELLANTRO_EXE_PATH,
                                         {"--import=" + wav.string(), "--import=" + mp3.string(),
                                          "--import=" + ogg.string(), "--import=" + flac.string()});
    // One refused file, the FLAC, is enough for exit code 2 although the other three are stored;
    // the refusal is reported on standard output, so standard error stays empty.
    EXPECT_EQ(all.exitCode, 2);
    EXPECT_EQ(all.err, "");
    const auto lines = linesOf(all.out);
    // Three stored sounds take three lines each, the refused one takes a single line and the usage
    // line closes the list: 3 × 3 + 1 + 1 = 11.
    ASSERT_EQ(lines.size(), 11u) << all.out;
    // The current figure is the usage before this import, hence zero. One second at 48 kHz needs 4
    // × 48000 + 475136 = 667136 bytes, shown as 652 KB in units of 1024.
    EXPECT_EQ(lines[0], en.format(core::MessageKey::library_ok,
                                  {{"current", "0 B"}, {"required", "652 KB"}}));
    EXPECT_EQ(lines[1], en.format(core::MessageKey::library_sound,
                                  {{"format", en.text(core::MessageKey::library_wav)},
                                   {"duration", "1.0 s"},
                                   {"memory", "652 KB"},
                                   {"tier", en.text(core::MessageKey::library_memory)}}));
    // A 440 Hz sine at half scale: about -9.7 LUFS, so -6.3 dB to reach -16 LUFS.
    SoundLibrary library(kImportModeBudgetBytes);
    const ImportResult measured = library.import(wav);
    ASSERT_NE(measured.sound, nullptr);
    // Matching the library's own line proves the two agree; the fixed figures below also catch an
    // error that both would share.
    EXPECT_EQ(lines[2], library.loudnessLine(en, *measured.sound));
    EXPECT_NE(lines[2].find("-9.7 LUFS"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("-6.3 dB"), std::string::npos) << lines[2];
    // 66150 stereo frames at 44.1 kHz hold 72000 samples at 48 kHz: 4 × 72000 + 475136.
    EXPECT_EQ(lines[3], en.format(core::MessageKey::library_ok,
                                  {{"current", "652 KB"}, {"required", "745 KB"}}));
    EXPECT_NE(lines[4].find(en.text(core::MessageKey::library_mp3)), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("LUFS"), std::string::npos) << lines[5];
    EXPECT_NE(lines[7].find(en.text(core::MessageKey::library_ogg)), std::string::npos) << lines[7];
    EXPECT_NE(lines[8].find("LUFS"), std::string::npos) << lines[8];
    EXPECT_EQ(lines[9], en.format(core::MessageKey::library_flac,
                                  {{"current", "2.0 MB"}, {"required", "0 B"}}))
        << lines[9];
    // The total equals the current figure on the refused FLAC's line, so a refusal adds nothing to
    // the usage.
    EXPECT_EQ(lines[10], en.format(core::MessageKey::library_usage,
                                   {{"current", "2.0 MB"}, {"budget", "256 MB"}}));

    const auto ok = testing::runProcess(VELLANTRO_EXE_PATH, {"--import=" + wav.string()});
    EXPECT_EQ(ok.exitCode, 0);
    // Result, description, loudness and usage: a lone success gives four lines and exit code 0.
    EXPECT_EQ(linesOf(ok.out).size(), 4u);

    const auto empty = testing::runProcess(VELLANTRO_EXE_PATH, {"--import="});
    // An empty path still counts as an import and is refused, rather than being ignored and ending
    // in success.
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_EQ(linesOf(empty.out).front(),
              en.format(core::MessageKey::library_path, {{"current", "0"}, {"required", "0"}}));
}

}  // namespace
}  // namespace vellantro::playback
